/*
 * Records lamp calls raw, bad arguments included, but lets only indexes 0 to 8 with states 2 to 4
 * change lamps.
 */
#include "support/RecordingDisplay.h"

void RecordingDisplay::SetLamp(int index, int state) {
    lampCalls.push_back({index, state});
    if (index >= 0 && index <= 8 && state >= 2 && state <= 4) lamps[index] = state;
}

std::vector<std::string> RecordingDisplay::LogTexts() const {
    std::vector<std::string> out;
    for (const auto& l : logLines) {
        // "[hh:mm:ss]  text"
        if (l.line.size() >= 12 && l.line[0] == '[' && l.line[9] == ']') out.push_back(l.line.substr(12));
        else out.push_back(l.line);
    }
    return out;
}

// Forgets the recorded calls and counters; texts and lamps keep their current contents.
void RecordingDisplay::Clear() {
    lampCalls.clear();
    buttonCalls.clear();
    logLines.clear();
    messages.clear();
    textWrites.clear();
    showTemperatures = sensorsRefresh = scrolls = 0;
}
