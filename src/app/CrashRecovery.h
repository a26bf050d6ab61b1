// Restart recovery: after a snapshot replaced ProgVar at start-up, the columns take up where
// they were, or stay blocked when the safety alarm was latched.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/CrashSnapshot.h"

struct Plant;

// Before the restore: lets whatever ended before this start settle.
inline constexpr std::chrono::milliseconds kRestoreWait{400};

// The restore steps, on the main thread before the acquisition thread exists. notes: what the
// reader refused or could not read (a warning for each follows the restart line). pressValve(k)
// presses the main window's manual button of valve k (1..3) again, as the operator would.
void RestoreAfterCrash(Plant& p, const SnapshotNotes& notes, const std::function<void(int valve)>& pressValve);

// The warning about the members of a snapshot that could not be read; the first few by name.
std::string UnreadableMembersText(const std::vector<std::string>& members);
