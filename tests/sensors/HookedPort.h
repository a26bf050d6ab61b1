// A serial port that forwards to another one and lets a test act on every write: raise a quit
// flag in the middle of a phase, or hold the acquisition thread inside a bus operation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "onewire/SerialPort.h"

class HookedPort : public SerialPort {
public:
    using Hook = std::function<void(const uint8_t* data, int count)>;
    HookedPort(std::unique_ptr<SerialPort> inner, Hook hook) : inner_(std::move(inner)), hook_(std::move(hook)) {}

    int64_t Handle() const override { return inner_->Handle(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    void Close() override { inner_->Close(); }
    int Write(const uint8_t* data, int count) override {
        if (hook_) hook_(data, count);
        return inner_->Write(data, count);
    }
    int InputCount() override { return inner_->InputCount(); }
    int Read(uint8_t* buf, int count) override { return inner_->Read(buf, count); }
    bool SetDTR(bool high) override { return inner_->SetDTR(high); }
    bool SetRTS(bool high) override { return inner_->SetRTS(high); }
    bool GetLineSettings(LineSettings& out) override { return inner_->GetLineSettings(out); }
    bool SetLineSettings(const LineSettings& in) override { return inner_->SetLineSettings(in); }
    uint64_t NowMs() override { return inner_->NowMs(); }
    void SleepMs(uint32_t ms) override { inner_->SleepMs(ms); }

private:
    std::unique_ptr<SerialPort> inner_;
    Hook hook_;
};

// The eight slot characters of one command byte, least significant bit first.
inline bool IsCommandByte(const uint8_t* data, int count, uint8_t cmd) {
    if (count != 8) return false;
    for (int i = 0; i < 8; ++i)
        if (data[i] != (((cmd >> i) & 1) ? 0xFF : 0x00)) return false;
    return true;
}
