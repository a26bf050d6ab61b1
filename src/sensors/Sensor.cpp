// Main-thread side of the acquisition: the merge of each hand-over and the freshness ageing.
#include "sensors/Sensor.h"

#include <algorithm>

#include "core/Plant.h"

bool MergeSensorData(Plant& p, SensorExchange& ex) {
    std::vector<SensorParam>& table = p.ProgVar.Sensors.Sensor;
    bool searchMerged = false;
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        if (ex.Flags & SearchReady) {
            ex.Flags &= static_cast<uint8_t>(~SearchReady);
            MergeSearchResult(table, ex.Sensor);
            searchMerged = true;
        }
        // One list carries either a search result or readings, never both: the thread clears
        // DataReady when it publishes a search.
        if ((ex.Flags & DataReady) && !searchMerged) {
            p.ProgVar.Sensors.PortID = ex.PortID;
            const int16_t fresh = p.ProgVar.IsWin9x ? kFreshTicksWin9x : kFreshTicks;
            // Only a reading taken on the port open now is current.
            const bool reopened = ex.PortReopened;
            ex.PortReopened = false;
            for (SensorParam& s : table) {
                if (!IsTermoFamily(s.SN.Type)) continue;
                s.Flag &= static_cast<uint8_t>(~SensorUpdated);
                if (reopened) s.UpdateCount = 0;
                if (s.Use == RoleNone && !p.SensorsWindowOpen) continue;
                auto it = std::find_if(ex.Sensor.begin(), ex.Sensor.end(),
                                       [&](const SensorParam& t) { return t.ID == s.ID; });
                if (it == ex.Sensor.end()) {
                    s.Flag |= SensorNotFound;
                    continue;
                }
                // A freshness failure is this table's own verdict on a sensor whose readings
                // stopped: a hand-over that brings no fresh reading must not lift it, or the
                // controllers of the next tick would never see it.
                const bool staleFailure = (s.Flag & SensorError) && s.CountNoUpdate >= kMaxNoUpdate;
                s.Flag = it->Flag;
                if (staleFailure && !(it->Flag & SensorUpdated)) s.Flag |= SensorError;
                s.Termo = it->Termo;
                if (it->Flag & SensorUpdated) s.UpdateCount = fresh;
            }
        }
        const bool consumed = searchMerged || (ex.Flags & DataReady);
        ex.Flags &= static_cast<uint8_t>(~DataReady);
        // Only a list this merge has consumed is emptied: otherwise it may be a table request.
        if (consumed) ex.Sensor.clear();
    }
    if (searchMerged) p.Disp().RefreshSensorsWindow();
    return searchMerged;
}

void FreshnessCheck(Plant& p) {
    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        SensorParam* s = FindByRole(p.ProgVar, role);
        if (!s) continue;
        if ((s->Flag & SensorUpdated) || s->UpdateCount > 0) {
            s->Flag &= static_cast<uint8_t>(~SensorUpdated);
            s->CountNoUpdate = 0;
            if (s->UpdateCount > 0) --s->UpdateCount;
        } else if (s->CountNoUpdate >= kMaxNoUpdate) {
            s->Flag |= SensorError;
        } else {
            ++s->CountNoUpdate;
        }
    }
}
