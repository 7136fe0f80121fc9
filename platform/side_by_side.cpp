/*
 * Plays back what concurrent jobs printed, from one buffer per job. After prepare and a run, take
 * replays a single slot, while takeByPosition merges all slots; either then rethrows a kept
 * failure. Warnings sit in the same list as plain lines, so their relative order survives.
 */
#include "platform/side_by_side.hpp"

#include <algorithm>

namespace wirax {

void HeldScreen::Warnings::line(std::string_view text) {
    // With warningsKept_ 2, five warnings store two lines and leave warningsDropped_ at 3.
    if (held->warningsHeld_ >= held->warningsKept_) {
        ++held->warningsDropped_;
        return;
    }
    ++held->warningsHeld_;
    held->lines_.push_back({true, held->position_, std::string(text)});
}

void HeldScreen::replay(OutputSink& screen, LimitedLines* limited) const {
    for (const Line& l : lines_) {
        if (l.warning && limited != nullptr)
            limited->line(l.text);
        else
            screen.line(l.text);
    }
    // Only a count with a limit lets warnings go: it has passed warningsKept of them already.
    WIRAX_ASSERT(warningsDropped_ == 0 || (limited != nullptr && limited->limit() <= warningsKept_));
    if (limited != nullptr) limited->addSuppressed(warningsDropped_);
}

void SideBySide::prepare(int count, int warningsKept) {
    jobs_.clear();
    // Each slot needs a fixed address: its screen's warnings sink points back to that screen.
    for (int k = 0; k < count; ++k) jobs_.push_back(std::make_unique<Slot>(warningsKept));
}

void SideBySide::take(int k, OutputSink& screen, LimitedLines* limited) const {
    const Slot& slot = *jobs_[static_cast<std::size_t>(k)];
    WIRAX_ASSERT(slot.ran);
    slot.screen.replay(screen, limited);
    if (slot.error) std::rethrow_exception(slot.error);
}

void SideBySide::takeByPosition(OutputSink& screen, LimitedLines* limited) const {
    const Slot* failed = nullptr;
    // Strict comparison: on equal positions the lowest job's failure wins. Failures at 7 and 4
    // pick 4, and lines marked 5 or later are left out below.
    for (const auto& slot : jobs_)
        if (slot->error && (failed == nullptr || slot->failedAt < failed->failedAt)) failed = slot.get();
    std::vector<const HeldScreen::Line*> lines;
    for (const auto& slot : jobs_)
        for (const HeldScreen::Line& l : slot->screen.lines_)
            if (failed == nullptr || l.at <= failed->failedAt) lines.push_back(&l);
    // Stability matters: lines at equal positions stay in job order, and within a job in writing
    // order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const HeldScreen::Line* a, const HeldScreen::Line* b) { return a->at < b->at; });
    for (const HeldScreen::Line* l : lines) {
        if (l->warning && limited != nullptr)
            limited->line(l->text);
        else
            screen.line(l->text);
    }
    if (failed != nullptr) std::rethrow_exception(failed->error);
    // Past a stop the count is never shown: the work is given up.
    if (limited != nullptr)
        for (const auto& slot : jobs_) limited->addSuppressed(slot->screen.warningsDropped_);
}

}  // namespace wirax
