// Fuzz target: a whole run of a deck pair (model deck, a line "%%", parameter deck) from memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/deck_pair.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The listings of every run go to a directory of their own: inside WIRAX_FUZZ_SCRATCH when set
    // (tools/fuzz.sh sets it and removes it afterwards), else in memory where there is such a place.
    const char* scratch = std::getenv("WIRAX_FUZZ_SCRATCH");
    const char* base = scratch != nullptr && *scratch != '\0' ? scratch
                       : access("/dev/shm", W_OK) == 0        ? "/dev/shm"
                                                              : std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/wirax-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr || chdir(name.data()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto run = wirax::fuzz::runDeckPair(std::string_view(reinterpret_cast<const char*>(data), size));
    return run.ran ? 0 : -1;  // a pair that was not run does not join the corpus
}
