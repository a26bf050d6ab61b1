// Sensor acquisition, hand-over and the sensor table.
#pragma once

struct Plant;

// Control tick, last step: ages the reading of every role sensor by one tick.
void FreshnessCheck(Plant& p);
// Start-up: the main table from the settings' sensor list.
void BuildSensorTable(Plant& p);
