#include "platform/keyboard.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace wirax {

int pollKeyboard(KeySource& source) {
    const int code = source.readPendingKey();
    if (code < 0) return 0;
    return code & 0x7F;  // only the low 7 bits count; a masked 0 is no key
}

namespace {

// The terminal settings to restore from a signal handler. This is the one piece of process-wide
// state in the system: a signal handler has nowhere else to find it.
struct SavedTerminal {
    termios settings;
    volatile std::sig_atomic_t active;
};
SavedTerminal savedTerminal{};

void restoreTerminal() {
    if (savedTerminal.active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal.settings);
        savedTerminal.active = 0;
    }
}

extern "C" void restoreAndReraise(int signal) {
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

TerminalKeyboard::TerminalKeyboard() {
    if (!isatty(STDIN_FILENO)) return;
    termios current{};
    if (tcgetattr(STDIN_FILENO, &current) != 0) return;
    savedTerminal.settings = current;
    termios raw = current;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    savedTerminal.active = 1;
    terminal_ = true;
    std::signal(SIGINT, restoreAndReraise);
    std::signal(SIGTERM, restoreAndReraise);
}

TerminalKeyboard::~TerminalKeyboard() {
    if (!terminal_) return;
    restoreTerminal();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

int TerminalKeyboard::readPendingKey() {
    if (!terminal_) return -1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return -1;
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) return -1;
    return c;
}

}  // namespace wirax
