// Facts of the running process and requests the system makes of it: whether
// its streams are terminals, whether it has the superuser's rights, and the
// interrupt (Ctrl-C) and termination requests a long command turns into a stop.
#pragma once

#include <cstdio>

namespace selvane {

// True when the stream is a terminal (a person can read or answer it).
bool IsTerminal(std::FILE* stream);

// True when the process runs with the superuser's rights.
bool RunsAsSuperuser();

// From here on, the first interrupt or termination request only sets the flag
// that StopRequested reads, so the work in progress can stop and keep what it
// has; a second one ends the program at once.
void CatchStopRequests();
bool StopRequested();

}  // namespace selvane
