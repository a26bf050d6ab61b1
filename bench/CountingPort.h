// A port that counts its writes into the caller's counter: each write is one round trip (a
// write and the wait for its echoes).
#pragma once

#include <cstdint>
#include <memory>

#include "onewire/SerialPort.h"

class CountingPort final : public ForwardingSerialPort {
public:
    CountingPort(std::unique_ptr<SerialPort> inner, uint64_t& writes)
        : ForwardingSerialPort(std::move(inner)), writes_(writes) {}
    int Write(const uint8_t* d, int n) override {
        ++writes_;
        return ForwardingSerialPort::Write(d, n);
    }

private:
    uint64_t& writes_;
};
