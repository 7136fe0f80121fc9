// The keyboard of a run that is a job of an interactive shell: a pseudo-terminal, a small
// job-control shell and a run that polls the keyboard until a key or a signal ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/keyboard.hpp"
#include "support/test_support.hpp"

namespace wirax {
namespace {

struct JobEvent {
    enum Kind { none, started, stopped, continued, exited, killed } kind = none;
    int value = 0;  // pid, signal or exit status
};

// The run: polls as the program does between evaluations; a key ends it with status 2.
[[noreturn]] void pollingRun() {
    {
        TerminalKeyboard keyboard;
        while (pollKeyboard(keyboard) == 0) usleep(2000);
    }
    const char line[] = "Interrupted from keyboard\n";
    _exit(write(STDOUT_FILENO, line, sizeof line - 1) < 0 ? 3 : 2);
}

// The shell: a session of its own on the terminal, the run as a job in its own process group. It
// reports every change of the job, takes the terminal back when the job stops (without touching
// its settings) and obeys 'f' (fg) and 'b' (bg). As a real shell, it sends SIGCONT only to a job
// that is stopped: fg of a job running in the background only hands it the terminal.
[[noreturn]] void shell(int terminal, int commands, int events, bool foreground, const std::string& screen) {
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    std::signal(SIGTTOU, SIG_IGN);  // a shell sets the terminal from the background
    const auto report = [&](JobEvent::Kind kind, int value) {
        const JobEvent e{kind, value};
        if (write(events, &e, sizeof e) != sizeof e) _exit(1);
    };
    int go[2];
    if (pipe(go) != 0) _exit(1);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        char ready;
        if (read(go[0], &ready, 1) != 1) _exit(1);
        std::signal(SIGTTOU, SIG_DFL);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(terminal, STDIN_FILENO);
        const int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        pollingRun();
    }
    setpgid(job, job);
    if (foreground) tcsetpgrp(terminal, job);
    if (write(go[1], "g", 1) != 1) _exit(1);
    report(JobEvent::started, job);
    bool stopped = false;
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED | WCONTINUED | WNOHANG) == job) {
            if (WIFSTOPPED(status)) {
                stopped = true;
                tcsetpgrp(terminal, getpgrp());
                report(JobEvent::stopped, WSTOPSIG(status));
            } else if (WIFCONTINUED(status)) {
                report(JobEvent::continued, 0);
            } else {
                report(WIFEXITED(status) ? JobEvent::exited : JobEvent::killed,
                       WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
                _exit(0);
            }
        }
        pollfd p{commands, POLLIN, 0};
        if (poll(&p, 1, 5) == 1) {
            char c = 0;
            if (read(commands, &c, 1) != 1) _exit(0);  // the test has gone
            if (c == 'f') tcsetpgrp(terminal, job);
            if (stopped) kill(-job, SIGCONT);
            stopped = false;
        }
    }
}

class TerminalSession {
  public:
    explicit TerminalSession(bool foreground) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        int commands[2], events[2];
        if (pipe(commands) != 0 || pipe(events) != 0) return;
        shell_ = fork();
        if (shell_ == 0) {
            close(master_);
            close(commands[1]);
            close(events[0]);
            shell(slave_, commands[0], events[1], foreground, scratch_.path() + "/screen.txt");
        }
        close(commands[0]);
        close(events[1]);
        commands_ = commands[1];
        events_ = events[0];
        const JobEvent start = next(10);
        if (start.kind == JobEvent::started) job_ = start.value;
    }
    ~TerminalSession() {
        if (job_ > 0) kill(-job_, SIGKILL);
        if (commands_ >= 0) close(commands_);
        if (shell_ > 0) waitpid(shell_, nullptr, 0);
        for (int fd : {events_, master_, slave_})
            if (fd >= 0) close(fd);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool ready() const { return job_ > 0; }
    pid_t job() const { return job_; }
    // The next change of the job within `seconds`, or none.
    JobEvent next(double seconds) {
        JobEvent e;
        pollfd p{events_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000)) == 1 && read(events_, &e, sizeof e) != sizeof e)
            e = JobEvent{};
        return e;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void command(char c) { ASSERT_EQ(write(commands_, &c, 1), 1); }
    // The terminal as the shell finds it: line editing and echo on.
    bool cooked() const { return (modes().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }
    bool raw() const { return (modes().c_lflag & (ICANON | ECHO)) == 0; }
    // Waits up to `seconds` for the run to have the keyboard.
    bool becomesRaw(double seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!raw()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<std::string> screen() const { return test::readLines(scratch_.path() + "/screen.txt"); }

  private:
    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    test::ScratchDirectory scratch_;
    int master_ = -1, slave_ = -1, commands_ = -1, events_ = -1;
    pid_t shell_ = -1, job_ = -1;
};

constexpr double patience = 20;  // seconds; a step that should come at once may take long on a busy machine

TEST(TerminalJobs, AStoppedRunGivesTheKeyboardBackAndTakesItAgainInTheForeground) {
    TerminalSession session(true);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.becomesRaw(patience));
    session.type("\x1A");  // Ctrl-Z
    JobEvent e = session.next(patience);
    ASSERT_EQ(e.kind, JobEvent::stopped);
    EXPECT_EQ(e.value, SIGTSTP);
    EXPECT_TRUE(session.cooked());

    session.command('b');  // continued in the background: the terminal stays the shell's
    EXPECT_EQ(session.next(patience).kind, JobEvent::continued);
    EXPECT_EQ(session.next(1).kind, JobEvent::none);  // not stopped for the terminal either
    EXPECT_TRUE(session.cooked());

    session.command('f');  // a running job: no change to report, only the terminal moves
    ASSERT_TRUE(session.becomesRaw(patience));
    session.type("q");  // the key stops the run instead of going to the shell
    e = session.next(patience);
    EXPECT_EQ(e.kind, JobEvent::exited);
    EXPECT_EQ(e.value, 2);
    EXPECT_TRUE(session.cooked());
    EXPECT_EQ(session.screen(), std::vector<std::string>{"Interrupted from keyboard"});
}

TEST(TerminalJobs, ARunStartedInTheBackgroundLeavesTheTerminalAloneUntilBroughtForward) {
    TerminalSession session(false);
    ASSERT_TRUE(session.ready());
    EXPECT_EQ(session.next(1).kind, JobEvent::none);  // not stopped for taking the terminal
    EXPECT_TRUE(session.cooked());
    session.command('f');  // a running job: no change to report, only the terminal moves
    ASSERT_TRUE(session.becomesRaw(patience));
    session.type("q");
    const JobEvent e = session.next(patience);
    EXPECT_EQ(e.kind, JobEvent::exited);
    EXPECT_EQ(e.value, 2);
    EXPECT_TRUE(session.cooked());
}

TEST(TerminalJobs, EverySignalThatEndsTheRunRestoresTheTerminal) {
    struct Case {
        const char* name;
        std::string keys;  // typed, or
        int signal;        // sent
        JobEvent::Kind kind;
        int value;
        std::vector<std::string> screen;
    };
    const Case cases[] = {
        {"Ctrl-C", "\x03", 0, JobEvent::exited, 130, {"Interrupted by signal SIGINT"}},
        {"SIGTERM", "", SIGTERM, JobEvent::exited, 143, {"Interrupted by signal SIGTERM"}},
        {"SIGHUP", "", SIGHUP, JobEvent::exited, 129, {"Interrupted by signal SIGHUP"}},
        {"Ctrl-\\", "\x1C", 0, JobEvent::killed, SIGQUIT, {}},
        {"SIGPIPE", "", SIGPIPE, JobEvent::killed, SIGPIPE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSession session(true);
        ASSERT_TRUE(session.ready());
        ASSERT_TRUE(session.becomesRaw(patience));
        if (c.signal != 0)
            kill(session.job(), c.signal);
        else
            session.type(c.keys);
        const JobEvent e = session.next(patience);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.value, c.value);
        EXPECT_TRUE(session.cooked());
        EXPECT_EQ(session.screen(), c.screen);
    }
}

}  // namespace
}  // namespace wirax
