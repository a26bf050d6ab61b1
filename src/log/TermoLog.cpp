#include "log/TermoLog.h"

#include "core/Plant.h"

// Placeholder until the temperature log lands.
void WriteTermoLog(Plant&, TermoLogState&) {}
