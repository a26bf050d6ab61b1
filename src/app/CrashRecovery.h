// Restart recovery: after a snapshot replaced ProgVar at start-up, the columns take up where
// they were, or stay blocked when the safety alarm was latched. A restart whose snapshot was
// lost still says why the program was restarted, and keeps the block.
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

// What the restart supervisor tells a controller it starts again, beside the snapshot (the
// environment variable kRestartEnv): it arrives even when no snapshot does.
struct RestartNote {
    bool present = false;
    std::string Err;     // the cause, as the restart line gives it
    std::string Lost;    // why no snapshot could be written; empty when one was
    bool Alarm = false;  // the safety block was latched in the last state
    std::string LogInfo_FileName;
    std::string LogTermo_FileName;
};
// The note's text; a text that is no note gives present == false.
RestartNote ParseRestartNote(const std::string& text);

// A restart without a snapshot (none was written, or it could not be read): the restart line
// with the cause and the loss of the state, and the safety block when it was latched. The
// columns stay stopped; p.ProgVar holds a fresh start's state.
void RestartWithoutSnapshot(Plant& p, const RestartNote& note, bool alarmLatched);

// A start that found the last-state file of a run cut off without an orderly end (a power cut):
// one warning with the time of that state and what was running; the columns stay stopped and
// a latched alarm stays latched.
struct LastStateRec;
void ReportUncleanEnd(Plant& p, const LastStateRec& last);
