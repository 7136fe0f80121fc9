/*
 * Gives the tests a controlled process environment: CPU affinity, current directory, small text
 * files, a child run of the program and floating-point traps. Affinity and traps belong to the
 * calling thread, while the current directory is shared by the whole process. The two scoped
 * classes save the state they find when constructed and put it back when destroyed, so nested
 * scopes must end in reverse order.
 */
#include "support/test_support.hpp"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace wirax::test {

bool bindToFirstCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    // The lowest CPU in the mask need not be CPU 0: with CPUs 2 and 3 allowed, the scan stops at
    // 2.
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    if (first == CPU_SETSIZE) return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

ScratchDirectory::ScratchDirectory() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
    previous_ = cwd;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/wirax-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = buffer.data();
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
}

ScratchDirectory::~ScratchDirectory() {
    // Leaves the directory before deleting it; if that fails, nothing is removed.
    if (chdir(previous_.c_str()) != 0) return;
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) return;
}

void writeLines(const std::string& file, const std::vector<std::string>& lines) {
    std::ofstream out(file);
    for (const auto& l : lines) out << l << '\n';
}

std::vector<std::string> readLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

bool fileExists(const std::string& file) {
    return access(file.c_str(), F_OK) == 0;
}

std::string sourcePath(const std::string& relative) {
    return std::string(WIRAX_SOURCE_DIR) + "/" + relative;
}

ProgramRun runProgramIn(const std::string& directory, const std::string& prefix) {
    ProgramRun run;
    const std::string command =
        "cd '" + directory + "' && " + prefix + " '" + WIRAX_BINARY + "' < /dev/null 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::string current;
    // An int, so that a byte of 255 stays distinct from EOF.
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c == '\n') {
            run.screen.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    // Keeps a last line that has no newline, such as a prompt.
    if (!current.empty()) run.screen.push_back(current);
    const int status = pclose(pipe);
    // This is the shell's status, so a failed cd also gives a nonzero value.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

constexpr int trappedExceptions = FE_INVALID | FE_DIVBYZERO;

}  // namespace

void enableFloatingPointTraps() {
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(trappedExceptions);
}

FloatingPointTrapsOff::FloatingPointTrapsOff() : enabled_(fegetexcept()) {
    fedisableexcept(FE_ALL_EXCEPT);
}

FloatingPointTrapsOff::~FloatingPointTrapsOff() {
    // Flags raised inside the scope go first, since on x87 a pending one would trap once unmasked.
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(enabled_);
}

}  // namespace wirax::test
