// What one control tick leaves behind for the views outside the main window (the remote link,
// the phone page): the process state, the output word and the texts the window shows, taken
// together at the end of the tick, so that a view never mixes one tick's values with another's
// and never reads the window or the output link itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/Clock.h"
#include "core/ConstStruct.h"
#include "core/Display.h"

struct ProgramState {
    uint64_t Tick = 0;        // control ticks that have run; 0: none yet
    LocalTime At;             // when this tick ran
    ProgVarRec ProgVar;       // the process state at the end of the tick
    uint16_t OutputWord = 0;  // the outputs it drives, heartbeat bit clear
    // The text fields of the main window as the tick left them (column 1's status text, the
    // PWM and the two volume fields), by DisplayText.
    std::array<std::string, kDisplayTextCount> Texts;

    const std::string& Text(DisplayText f) const { return Texts[static_cast<size_t>(f)]; }
};
