// The one-second control tick: the deferred save, the temperature log, the controllers in
// their order, the displays and the freshness check.
#include "control/logic.h"

#include "core/Plant.h"
#include "core/Settings.h"
#include "log/TermoLog.h"
#include "sensors/Sensor.h"
#include "usb/USB.h"

void RunControllers(Plant& p) {
    // Port watch: without the sensors' port nothing may run on old readings.
    if (p.ProgVar.Sensors.PortID == 0) {
        if (p.ProgVar.Logic.Col1.Status != StatusStopped) ColumnCommand(p, ColRectification, CmdStop, 0);
        if (p.ProgVar.Logic.Col2.Work == 1) ColumnCommand(p, ColDistillation, CmdStop, 0);
        if (p.ProgVar.Logic.Col3.Work == 1) ColumnCommand(p, ColMash, CmdStop, 0);
    }
    // Safety first, so that an alarm found now blocks columns 1 and 2 before they run.
    SafetyCheck(p);
    RectificationStep(p);
    DistillationStep(p);
    MashStep(p);
    Sensor6Step(p);
}

void ControlTick(Plant& p, LogicState& st) {
    // A modal box opened from inside the tick keeps timer events flowing.
    if (st.TickBusy) return;
    st.TickBusy = true;
    DeferredSaveStep(p);
    WriteTermoLog(p, st.TermoLog);
    RunControllers(p);
    p.Disp().ShowTemperatures();
    if (p.SensorsWindowOpen != 0) p.Disp().RefreshSensorsWindow();
    // Last, so that a reading handed over between two ticks counts in the next one.
    FreshnessCheck(p);
    TakeProgramState(p);
    st.TickBusy = false;
}

void TakeProgramState(Plant& p) {
    ProgramState& s = p.State;
    ++s.Tick;
    s.At = p.Time().Now();
    s.ProgVar = p.ProgVar;
    s.OutputWord = static_cast<uint16_t>(OutputStateWord(p) & ~OutHeartbeat);
    s.Texts = p.Shown;
}
