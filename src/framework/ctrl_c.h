// SIGINT handling of a run. A SIGINT does not end a run: the handler records
// it in the current run's Ctrl-C state, and the time loop shows its menu at
// the start of the next step. File readers and writers switch SIGINT off
// while they work and afterwards either re-install the handler (writers) or
// give SIGINT its default action (readers).
#pragma once

#include <csignal>

// Ctrl-C state of a run: 0 no request, 1 SIGINT received and the menu not yet
// shown, 99 the run ends with the current step. Shared with the handler.
using CtrlCState = volatile std::sig_atomic_t;

// The state the handler acts on: that of the run in progress, or null when
// no run is current (between runs and before the first).
void SetCtrlCTarget(CtrlCState* state);
CtrlCState* GetCtrlCTarget();

// The SIGINT handler: ignores further SIGINTs and, when the current run's
// state is clear, sets it to 1 and writes a notice to the console.
extern "C" void CtrlCHandler(int signalNumber);

void InstallCtrlCHandler();
void RestoreDefaultCtrlC();
void IgnoreCtrlC();
