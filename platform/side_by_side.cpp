#include "platform/side_by_side.hpp"

namespace wirax {

void HeldScreen::Warnings::line(std::string_view text) {
    if (held->warningsHeld_ >= held->warningsKept_) {
        ++held->warningsDropped_;
        return;
    }
    ++held->warningsHeld_;
    held->lines_.emplace_back(true, std::string(text));
}

void HeldScreen::replay(OutputSink& screen, LimitedLines* limited) const {
    for (const auto& [warning, text] : lines_) {
        if (warning && limited != nullptr)
            limited->line(text);
        else
            screen.line(text);
    }
    // Only a count with a limit lets warnings go: it has passed warningsKept of them already.
    WIRAX_ASSERT(warningsDropped_ == 0 || (limited != nullptr && limited->limit() <= warningsKept_));
    if (limited != nullptr) limited->addSuppressed(warningsDropped_);
}

void SideBySide::prepare(int count, int warningsKept) {
    jobs_.clear();
    for (int k = 0; k < count; ++k) jobs_.push_back(std::make_unique<Slot>(warningsKept));
}

void SideBySide::take(int k, OutputSink& screen, LimitedLines* limited) const {
    const Slot& slot = *jobs_[static_cast<std::size_t>(k)];
    WIRAX_ASSERT(slot.ran);
    slot.screen.replay(screen, limited);
    if (slot.error) std::rethrow_exception(slot.error);
}

}  // namespace wirax
