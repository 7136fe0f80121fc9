#pragma once
// The signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT), held back from the calling thread.
#include <pthread.h>
#include <signal.h>

namespace wirax {

// Blocks the ending signals on the calling thread while the object lives; a signal that comes
// meanwhile takes effect once it is gone. Threads started meanwhile keep them blocked for good, so
// that only the main thread ever handles them.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace wirax
