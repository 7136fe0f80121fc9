#pragma once
// The keyboard poll: never waits.
#include <signal.h>

#include <cstddef>

namespace wirax {

// Where key codes come from; readPendingKey returns a pending code or -1 when none is waiting.
class KeySource {
  public:
    virtual ~KeySource() = default;
    virtual int readPendingKey() = 0;
};

// Consumes one pending key; returns its code masked to 7 bits, 0 when none (or a masked 0).
int pollKeyboard(KeySource& source);

// Standard input as a key source. When it is a terminal, the run holds it in non-canonical, no-echo
// mode while the run is the terminal's foreground process group: it is taken at the start or at the
// first poll in the foreground, given back on every signal that stops or ends the run and taken
// again when the run continues in the foreground or, at the next poll, when it is found back in
// the foreground without being continued (fg of a running job), and restored for good when the
// object goes.
// SIGINT, SIGTERM and SIGHUP end the run with one line naming the signal and the status 128 + its
// number, terminal or not. When standard input is not a terminal no key is ever reported.
class TerminalKeyboard : public KeySource {
  public:
    TerminalKeyboard();
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
    int readPendingKey() override;
    bool isTerminal() const { return terminal_; }
    static constexpr std::size_t handledSignals = 15;

  private:
    void takeKeyboard();
    bool terminal_ = false;
    struct sigaction previous_[handledSignals];  // restored by the destructor
    bool installed_[handledSignals];
};

}  // namespace wirax
