#pragma once
// The keyboard poll: never waits.

namespace wirax {

// Where key codes come from; readPendingKey returns a pending code or -1 when none is waiting.
class KeySource {
  public:
    virtual ~KeySource() = default;
    virtual int readPendingKey() = 0;
};

// Consumes one pending key; returns its code masked to 7 bits, 0 when none (or a masked 0).
int pollKeyboard(KeySource& source);

// Standard input as a key source. When it is a terminal it is switched to non-canonical, no-echo
// mode for the lifetime of the object and restored on every way out (also on SIGINT and SIGTERM).
// When it is not a terminal no key is ever reported.
class TerminalKeyboard : public KeySource {
  public:
    TerminalKeyboard();
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
    int readPendingKey() override;
    bool isTerminal() const { return terminal_; }

  private:
    bool terminal_ = false;
};

}  // namespace wirax
