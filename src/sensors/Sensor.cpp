#include "sensors/Sensor.h"

#include "core/Plant.h"

// Placeholders until acquisition lands.
void FreshnessCheck(Plant&) {}
void BuildSensorTable(Plant& p) {
    for (const StoredSensor& s : p.Settings.Sensors) {
        if (s.ID == 0) continue;
        SensorParam e;
        e.ID = s.ID;
        e.Use = s.Use;
        e.Flag = IsTermoFamily(e.SN.Type) ? SensorTermo : 0;
        p.ProgVar.Sensors.Sensor.push_back(e);
    }
}
