#include "platform/output.hpp"

namespace wirax {

void ConsoleSink::line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fputc('\n', stream_);
    // A run is often watched through a log file: every line is out as soon as it is written.
    std::fflush(stream_);
}

void ConsoleSink::flush() {
    std::fflush(stream_);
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
