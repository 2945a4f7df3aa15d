#include "framework/ctrl_c.h"

#include <unistd.h>

#include <atomic>

namespace {

// The process-wide link from the signal handler to the run in progress (the
// handler's view of the current application); a lock-free atomic so that the
// handler may read it at any time.
std::atomic<CtrlCState*> ctrlCTarget{nullptr};
static_assert(std::atomic<CtrlCState*>::is_always_lock_free);

void SetDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void SetCtrlCTarget(CtrlCState* state) { ctrlCTarget.store(state); }

CtrlCState* GetCtrlCTarget() { return ctrlCTarget.load(); }

extern "C" void CtrlCHandler(int /*signalNumber*/) {
    SetDisposition(SIG_IGN);
    CtrlCState* state = ctrlCTarget.load();
    if (state != nullptr && *state == 0) {
        static constexpr char kNotice[] = "\nCntr-C pressed! please wait...\n\n";
        // write(2) is async-signal-safe; its result cannot be acted on here.
        [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, kNotice, sizeof kNotice - 1);
        *state = 1;
    }
}

void InstallCtrlCHandler() { SetDisposition(CtrlCHandler); }

void RestoreDefaultCtrlC() { SetDisposition(SIG_DFL); }

void IgnoreCtrlC() { SetDisposition(SIG_IGN); }
