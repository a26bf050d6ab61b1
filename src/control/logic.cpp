/*
 * UpdateColumnButtons hands the column and its state straight to the plant's display and changes
 * nothing else itself.
 */
#include "control/logic.h"

#include "core/Plant.h"

// Placeholders until the column commands land.
bool ColumnCommand(Plant&, int, int, int) { return false; }
void ChangeMode(Plant&, int) {}
void ControlTick(Plant&, LogicState&) {}
void UpdateColumnButtons(Plant& p, int column, uint8_t state) { p.Disp().UpdateColumnButtons(column, state); }
