// Column commands, mode changes, the one-second control tick and the four controllers.
// Main thread only; everything works on one Plant.
#pragma once

#include <cstdint>
#include <string>

#include "core/ConstStruct.h"
#include "log/TermoLog.h"

struct Plant;

struct LogicState {
    bool TickBusy = false;
    TermoLogState TermoLog;
};

// Column-1 status text while paused.
inline constexpr const char* kCol1PausedText = "Работа колонки приостановлена (пауза)";

// The single entry for every start, pause, stop, skip and block of a column.
// column 0..2; command CmdStop/CmdStart/CmdPause/CmdSkip, or with CmdBlock (0x80) set: a stop
// that leaves the buttons disabled. A refusal is logged as a warning and, when quiet is 0, shown
// in a message box. Returns true on success; unknown columns and commands fail silently.
bool ColumnCommand(Plant& p, int column, int command, int quiet);
// Column 1 into a mode 0..5; an empty take-off (volume setting 0 or less) is passed over.
void ChangeMode(Plant& p, int mode);
// Timer 0 (998 ms) and once at start-up; a nested call returns at once.
void ControlTick(Plant& p, LogicState& st);
// The end of a tick: p.State takes the process state, the output word and the window's texts
// as they are now, in one piece.
void TakeProgramState(Plant& p);
// Column control state: the program-state side (column 0: manual valve cleared, lamps 3..5
// off, PWM field emptied, volume fields emptied when running), then the window's buttons.
void UpdateColumnButtons(Plant& p, int column, uint8_t state);
// The two volume fields of column 1 from its state, for a restored run: each valve's field
// shows what it has taken once it has taken something (the tick then keeps the field of the
// valve at work up to date).
void ShowTakenVolumes(Plant& p);

// The controller part of a tick: port watch, SafetyCheck, RectificationStep,
// DistillationStep, MashStep, Sensor6Step, in that order.
void RunControllers(Plant& p);

// Safety sensors (roles 1, 2): the first fault latches Alarm and blocks columns 1 and 2.
void SafetyCheck(Plant& p);
// What a latched alarm does, at the tick that latches it and on a restart that finds it
// latched: says so, blocks columns 1 and 2 and lights the safety lamp.
void BlockColumnsForAlarm(Plant& p);
// Column 1: one tick of the rectification sequence (role 3).
void RectificationStep(Plant& p);
// With Col1_Auto set, pause column 1 after an automatic change into modes 2..5.
void SemiAutoPause(Plant& p);
// Column 2: runs until the still pot (role 4) reaches d4_Limit.
void DistillationStep(Plant& p);
// Column 3: two hysteresis outputs around d5_LimitMax / d5_LimitMin (role 5).
void MashStep(Plant& p);
// Sensor-6 pin: high below Termo_d6 with hysteresis (role 6).
void Sensor6Step(Plant& p);

// A setting in minutes as control ticks (× 60), held at the ends of int32 instead of overflowing.
int32_t MinutesToTicks(int32_t minutes);

// Time left, in the operator's words: "1 мин. 15 сек."; "∞" for a negative time.
std::string FormatDuration(int32_t seconds);
// TenthsText and LitresText, the temperature and the volume texts, are core's (core/ConstStruct.h).
// Seconds until `remaining` ml have passed at `rate` ml/s, to the nearest second; -1 (shown
// as "∞") when nothing flows; capped at the largest int32.
int32_t SecondsToTake(double remaining, double rate);
