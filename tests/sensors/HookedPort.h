// A serial port that forwards to another one and lets a test act on every write: raise a quit
// flag in the middle of a phase, or hold the acquisition thread inside a bus operation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "onewire/OWire_Module.h"
#include "onewire/SerialPort.h"

class HookedPort : public ForwardingSerialPort {
public:
    using Hook = std::function<void(const uint8_t* data, int count)>;
    HookedPort(std::unique_ptr<SerialPort> inner, Hook hook) : ForwardingSerialPort(std::move(inner)), hook_(std::move(hook)) {}

    int Write(const uint8_t* data, int count) override {
        if (hook_) hook_(data, count);
        return ForwardingSerialPort::Write(data, count);
    }

private:
    Hook hook_;
};

// The eight slot characters of one command byte, least significant bit first.
inline bool IsCommandByte(const uint8_t* data, int count, uint8_t cmd) {
    if (count != 8) return false;
    for (int i = 0; i < 8; ++i)
        if (data[i] != (((cmd >> i) & 1) ? 0xFF : 0x00)) return false;
    return true;
}

// The write that starts a search pass: the SEARCH ROM command followed by the first bit's two
// read slots.
inline bool IsSearchPassStart(const uint8_t* data, int count) {
    return count == 10 && IsCommandByte(data, 8, OW_CMD_SEARCH_ROM) && data[8] == 0xFF && data[9] == 0xFF;
}
