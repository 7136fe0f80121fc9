#pragma once
// One whole run of a deck pair held in memory, kept short: the input of the analysis fuzz target and
// of the tests that replay its findings. The pair is the model deck, a line "%%", the parameter deck.
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/engine.hpp"
#include "geometry/card_reader.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/keyboard.hpp"

namespace wirax::fuzz {

constexpr int segmentCap = 40;
constexpr int pollCap = 40;  // a key at this poll ends any optimization

// Presses a key at the given poll (polls come once per frequency pass).
class KeyAfter : public KeySource {
  public:
    explicit KeyAfter(int polls) : left_(polls) {}
    int readPendingKey() override { return --left_ <= 0 ? 'q' : -1; }

  private:
    std::atomic<int> left_;
};

// Nothing of a deck may reach the terminal raw; a screen line with a control byte is a finding.
inline void checkScreenLine(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) std::abort();
}

struct PairRun {
    bool ran = false;                    // every pair is run; the program itself bounds its grids
    std::vector<std::string> stopLines;  // of the fatal stop that ended it, if one did
};

// Runs the pair with the listings in the current directory.
inline PairRun runDeckPair(std::string_view bytes) {
    constexpr std::string_view separator = "\n%%\n";
    const std::size_t split = bytes.find(separator);
    const std::string_view modelBytes = bytes.substr(0, split);
    const std::string_view parameterBytes =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + separator.size());
    const DeckText model = deckFromBytes("INPUT.WAM", modelBytes);
    const DeckText parameters = deckFromBytes("PARNR.WAM", parameterBytes);
    PairRun run;
    run.ran = true;
    KeyAfter keyboard(pollCap);
    RunOptions options;
    options.listingDirectory = ".";
    options.keyboard = &keyboard;
    options.segmentLimit = segmentCap;
    options.observer.screenLine = checkScreenLine;
    try {
        optimize({model, parameters}, options);
    } catch (const FatalStop& stop) {
        if (stop.lines.empty()) std::abort();
        for (const auto& l : stop.lines) checkScreenLine(l);
        run.stopLines = stop.lines;
    }
    return run;
}

}  // namespace wirax::fuzz
