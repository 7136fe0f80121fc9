#include "platform/keyboard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

namespace wirax {
namespace {

// Hands out queued codes, one per read; -1 when the queue is empty.
class QueuedKeys : public KeySource {
  public:
    explicit QueuedKeys(std::deque<int> codes) : codes_(std::move(codes)) {}
    int readPendingKey() override {
        if (codes_.empty()) return -1;
        const int code = codes_.front();
        codes_.pop_front();
        return code;
    }
    std::size_t left() const { return codes_.size(); }

  private:
    std::deque<int> codes_;
};

TEST(KeyboardPoll, MasksToSevenBitsAndConsumesOneKeyPerPoll) {
    // 0x80 (first code of an extended key) masks to 0 and does not count; 0xF1 masks to 'q'.
    QueuedKeys keys({0x80, 'q', 0xF1, 0x00, 0x1B});
    const int expected[] = {0, 'q', 'q', 0, 0x1B, 0, 0};
    for (int want : expected) EXPECT_EQ(pollKeyboard(keys), want);
    EXPECT_EQ(keys.left(), 0u);
}

// Restores standard input when the test ends, however it ends.
class StandardInputSwap {
  public:
    explicit StandardInputSwap(int replacement) : saved_(dup(STDIN_FILENO)) {
        ok_ = saved_ >= 0 && dup2(replacement, STDIN_FILENO) >= 0;
    }
    ~StandardInputSwap() {
        if (saved_ < 0) return;
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    bool ok() const { return ok_; }

  private:
    int saved_;
    bool ok_ = false;
};

TEST(TerminalKeyboard, PipeOnStandardInputIsNoTerminalAndGivesNoKey) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "q", 1), 1);  // a byte is waiting, yet a pipe is no keyboard
    {
        StandardInputSwap swap(fds[0]);
        ASSERT_TRUE(swap.ok());
        TerminalKeyboard keyboard;
        EXPECT_FALSE(keyboard.isTerminal());
        EXPECT_EQ(keyboard.readPendingKey(), -1);
        EXPECT_EQ(pollKeyboard(keyboard), 0);
    }
    char left = 0;
    EXPECT_EQ(read(fds[0], &left, 1), 1);  // the poll did not consume it
    EXPECT_EQ(left, 'q');
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace wirax
