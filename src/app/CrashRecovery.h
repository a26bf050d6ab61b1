// Restart recovery: after a snapshot replaced ProgVar at start-up, the columns take up where
// they were, or stay blocked when the safety alarm was latched.
#pragma once

#include <chrono>
#include <functional>

struct Plant;

// Before the restore: lets whatever ended before this start settle.
inline constexpr std::chrono::milliseconds kRestoreWait{400};

// The restore steps, on the main thread before the acquisition thread exists. logNamesReplaced:
// the snapshot's log names were refused (a warning follows the restart line). pressValve(k)
// presses the main window's manual button of valve k (1..3) again, as the operator would.
void RestoreAfterCrash(Plant& p, bool logNamesReplaced, const std::function<void(int valve)>& pressValve);
