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

// The terminal: standard output, flushed after every line. A write that fails is a fatal stop
// " ERROR: CANNOT WRITE THE SCREEN"; from then on the run's last lines go to the error stream.
class ConsoleSink : public OutputSink {
  public:
    explicit ConsoleSink(std::FILE* stream = stdout, std::FILE* errors = stderr)
        : stream_(stream), errors_(errors) {}
    ~ConsoleSink() override;
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;
    void line(std::string_view text) override;
    // The lines of a fatal stop, on the screen while it works, else (with the screen's own
    // failure line) on the error stream.
    void finalLines(const std::vector<std::string>& lines) noexcept;
    // Closes the screen stream; returns `status`, or exitError once any write to the screen failed.
    int close(int status) noexcept;

  private:
    std::FILE* stream_;
    std::FILE* errors_;
    bool failed_ = false;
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

// Passes the first `limit` lines to its target and counts the rest (a warning that may come
// millions of times). Owned by whoever owns the count, so no count outlives its owner.
class LimitedLines : public OutputSink {
  public:
    explicit LimitedLines(int limit) : limit_(limit) {}
    // Starts a new count for the given target (null: the lines go nowhere).
    void restart(OutputSink* target) {
        target_ = target;
        passed_ = 0;
        suppressed_ = 0;
    }
    void line(std::string_view text) override {
        if (passed_ >= limit_) {
            ++suppressed_;
            return;
        }
        ++passed_;
        if (target_ != nullptr) target_->line(text);
    }
    // Lines held back elsewhere on this count's behalf, past the limit already.
    void addSuppressed(long long count) { suppressed_ += count; }
    int limit() const { return limit_; }
    long long suppressed() const { return suppressed_; }
    // Every line given since the restart, shown or not.
    long long written() const { return passed_ + suppressed_; }

  private:
    OutputSink* target_ = nullptr;
    int limit_;
    int passed_ = 0;
    long long suppressed_ = 0;
};

}  // namespace wirax
