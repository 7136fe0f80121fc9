#pragma once
// Every screen line of the system goes through an OutputSink.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace wirax {

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void line(std::string_view text) = 0;
};

// The terminal: standard output, flushed after every line.
class ConsoleSink : public OutputSink {
  public:
    explicit ConsoleSink(std::FILE* stream = stdout) : stream_(stream) {}
    ~ConsoleSink() override { flush(); }
    void line(std::string_view text) override;
    void flush();

  private:
    std::FILE* stream_;
};

// Collects lines (tests; an evaluation whose lines are replayed later, in order).
class BufferSink : public OutputSink {
  public:
    void line(std::string_view text) override { lines.emplace_back(text); }
    void replayTo(OutputSink& target) const {
        for (const auto& l : lines) target.line(l);
    }
    std::string text() const;  // all lines joined with '\n', each line ending in '\n'
    std::vector<std::string> lines;
};

}  // namespace wirax
