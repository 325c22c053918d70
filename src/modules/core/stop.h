#pragma once
// One process-wide request to stop: set when the software quits, so that long loops on worker
// threads end early (as a failed task) instead of keeping the window's close waiting.

// Sets the request; it stays set for the rest of the process.
void requestStop();
bool stopRequested();
// Tests only: clears the request so one test program can use it more than once.
void resetStopForTests();
