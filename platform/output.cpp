#include "platform/output.hpp"

#include "platform/fatal.hpp"

namespace wirax {

namespace {

constexpr const char* screenFailure = " ERROR: CANNOT WRITE THE SCREEN";

bool writeLine(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
}

}  // namespace

ConsoleSink::~ConsoleSink() {
    if (stream_ != nullptr) std::fflush(stream_);
}

void ConsoleSink::line(std::string_view text) {
    // A run is often watched through a log file: every line is out as soon as it is written.
    if (!failed_ && stream_ != nullptr && writeLine(stream_, text)) return;
    failed_ = true;
    fatalStop({screenFailure});
}

void ConsoleSink::finalLines(const std::vector<std::string>& lines) noexcept {
    const bool stoppedByTheScreen = failed_;
    std::size_t shown = 0;
    while (!failed_ && shown < lines.size()) {
        if (stream_ == nullptr || !writeLine(stream_, lines[shown]))
            failed_ = true;
        else
            ++shown;
    }
    if (!failed_) return;
    // The screen is gone: what it could not show goes to the error stream.
    for (std::size_t i = shown; i < lines.size(); ++i) writeLine(errors_, lines[i]);
    if (!stoppedByTheScreen) writeLine(errors_, screenFailure);
}

int ConsoleSink::close(int status) noexcept {
    if (stream_ != nullptr) {
        const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!(flushed && closed) && !failed_) {
            failed_ = true;
            writeLine(errors_, screenFailure);
        }
    }
    return failed_ ? exitError : status;
}

std::string BufferSink::text() const {
    std::string all;
    for (const auto& l : lines) {
        all += l;
        all += '\n';
    }
    return all;
}

}  // namespace wirax
