// The name of a signal that ended the controller, for the restart line.
#pragma once

#include <string>

// " (SIGTRAP)" for a signal this system knows by name, " (SIGRTMIN+3)" for a real-time one,
// empty for a number that is no signal here.
std::string SignalName(int sig);
