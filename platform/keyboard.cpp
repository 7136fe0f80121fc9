#include "platform/keyboard.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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
    termios settings;                 // as the run found them
    termios raw;                      // the run's own: no line editing, no echo
    volatile std::sig_atomic_t held;  // the run holds the keyboard; both settings are valid
};
SavedTerminal savedTerminal{};

// Everything below that a signal handler calls is async-signal-safe.

// Only the foreground process group may set the terminal; anyone else would be stopped for it.
bool inForeground() {
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == getpgrp();
}

void releaseTerminal() {
    if (savedTerminal.held && inForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal.settings);
}

void retakeTerminal() {
    if (savedTerminal.held && inForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal.raw);
}

// The terminal as the run sets it: no line editing, no echo, reads that never wait.
bool inRunMode() {
    termios current{};
    if (tcgetattr(STDIN_FILENO, &current) != 0) return true;  // nothing to take back
    return (current.c_lflag & (ICANON | ECHO)) == 0 && current.c_cc[VMIN] == 0 && current.c_cc[VTIME] == 0;
}

void setAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);  // no other handler of ours runs inside this one
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Ends or stops the process as the signal's default action would.
void defaultAction(int signal) {
    setAction(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void writeText(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

const char* endingLine(int signal) {
    switch (signal) {
        case SIGINT:
            return "Interrupted by signal SIGINT\n";
        case SIGTERM:
            return "Interrupted by signal SIGTERM\n";
        default:
            return "Interrupted by signal SIGHUP\n";
    }
}

// SIGINT, SIGTERM, SIGHUP: one line and the status a shell gives a process ended by the signal.
extern "C" void onEndingSignal(int signal) {
    releaseTerminal();
    writeText(endingLine(signal));
    _exit(128 + signal);
}

// Any other signal that ends the run: the terminal back first, then the signal's own action.
extern "C" void onFatalSignal(int signal) {
    releaseTerminal();
    defaultAction(signal);
    _exit(128 + signal);
}

// A stop: the terminal goes back to the shell; when the run continues in the foreground it takes
// the keyboard again.
extern "C" void onStopSignal(int signal) {
    const int savedErrno = errno;
    releaseTerminal();
    defaultAction(signal);  // stopped here until continued
    setAction(signal, onStopSignal);
    retakeTerminal();
    errno = savedErrno;
}

extern "C" void onContinue(int) {
    const int savedErrno = errno;
    retakeTerminal();
    errno = savedErrno;
}

struct Handler {
    int signal;
    void (*handler)(int);
    bool terminalOnly;  // needed only while the keyboard may be held
};
constexpr Handler handlers[] = {
    {SIGINT, onEndingSignal, false}, {SIGTERM, onEndingSignal, false}, {SIGHUP, onEndingSignal, false},
    {SIGQUIT, onFatalSignal, true},  {SIGABRT, onFatalSignal, true},   {SIGPIPE, onFatalSignal, true},
    {SIGXFSZ, onFatalSignal, true},  {SIGXCPU, onFatalSignal, true},   {SIGALRM, onFatalSignal, true},
    {SIGUSR1, onFatalSignal, true},  {SIGUSR2, onFatalSignal, true},   {SIGTSTP, onStopSignal, true},
    {SIGTTIN, onStopSignal, true},   {SIGTTOU, onStopSignal, true},    {SIGCONT, onContinue, true},
};
static_assert(sizeof handlers / sizeof handlers[0] == TerminalKeyboard::handledSignals);

}  // namespace

TerminalKeyboard::TerminalKeyboard() {
    terminal_ = isatty(STDIN_FILENO) != 0;
    for (std::size_t i = 0; i < handledSignals; ++i) {
        const Handler& h = handlers[i];
        installed_[i] = false;
        if (h.terminalOnly && !terminal_) continue;
        struct sigaction& previous = previous_[i];
        if (sigaction(h.signal, nullptr, &previous) != 0) continue;
        // A signal the run was told to ignore (nohup, a background job of a script) stays ignored.
        if (previous.sa_handler == SIG_IGN && h.signal != SIGCONT) continue;
        setAction(h.signal, h.handler);
        installed_[i] = true;
    }
    takeKeyboard();
}

TerminalKeyboard::~TerminalKeyboard() {
    releaseTerminal();
    savedTerminal.held = 0;
    for (std::size_t i = 0; i < handledSignals; ++i)
        if (installed_[i]) sigaction(handlers[i].signal, &previous_[i], nullptr);
}

// Only in the foreground: a run started in the background leaves the terminal alone until it is
// brought to the foreground.
void TerminalKeyboard::takeKeyboard() {
    if (!terminal_ || savedTerminal.held || !inForeground()) return;
    termios current{};
    if (tcgetattr(STDIN_FILENO, &current) != 0) return;
    termios raw = current;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    savedTerminal.settings = current;
    savedTerminal.raw = raw;
    savedTerminal.held = 1;
    retakeTerminal();
}

int TerminalKeyboard::readPendingKey() {
    if (!terminal_) return -1;
    takeKeyboard();
    // A key read from the background would stop the run; such keys belong to the shell anyway.
    if (!savedTerminal.held || !inForeground()) return -1;
    // Back in the foreground without a SIGCONT (fg of a job that bg had continued): the terminal
    // still has the shell's settings.
    if (!inRunMode()) retakeTerminal();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return -1;
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) return -1;
    return c;
}

}  // namespace wirax
