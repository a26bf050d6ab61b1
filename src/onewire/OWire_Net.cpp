// OWire network operations: CRC-8, ROM search, device selection, conversion, scratchpad.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "onewire/OWire_Module.h"

thread_local OW_SearchStateRec OW_SearchState;

int64_t OW_ToID(const OW_SN& sn) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&sn);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return int64_t(v);
}

OW_SN OW_ToSN(int64_t id) {
    OW_SN sn;
    uint8_t* b = reinterpret_cast<uint8_t*>(&sn);
    uint64_t v = uint64_t(id);
    for (int i = 0; i < 8; ++i, v >>= 8) b[i] = uint8_t(v);
    return sn;
}

uint8_t OW_CRC8(const uint8_t* data, int count) {
    if (!data || count <= 0) {
        OW_LastError = OW_ERR_PARAM;
        return 0;
    }
    uint8_t crc = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t byte = data[i];
        for (int b = 0; b < 8; ++b) {
            const bool mix = (byte ^ crc) & 1;
            crc >>= 1;
            if (mix) crc ^= 0x8C;
            byte >>= 1;
        }
    }
    OW_LastError = OW_OK;
    return crc;
}

void OW_SearchReset() {
    OW_SearchState = OW_SearchStateRec{};
    OW_LastError = OW_OK;
}

bool OW_SearchNext(OWireLink& link, uint8_t* rom, int slot) {
    if (!rom) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    OW_CheckPort(link, slot);
    if (OW_LastError != OW_OK) return false;
    OW_SearchStateRec& st = OW_SearchState;
    if (st.LastDeviceFlag) {
        OW_LastError = OW_ERR_SEARCH_END;
        return false;
    }
    OW_FlushInput(link, slot);
    if (!OW_Reset(link, slot)) return false;

    // One write per bit: the direction slot of the previous bit goes out together with the two
    // read slots of this one (the first write carries the command instead), so a pass costs
    // about one round trip per bit. The slots on the wire are the same as one at a time.
    uint8_t slots[8 + 2];
    uint8_t echoes[8 + 2];
    int lead = 8;
    for (int i = 0; i < 8; ++i) slots[i] = (OW_CMD_SEARCH_ROM >> i) & 1;
    int lastZero = 0;
    int byteIndex = 0;
    uint8_t mask = 1;
    for (int bit = 1; bit <= 64; ++bit) {
        slots[lead] = 1;
        slots[lead + 1] = 1;
        if (!OW_TouchBits(link, slots, lead + 2, echoes, slot)) return false;
        const uint8_t id = echoes[lead];
        const uint8_t cmp = echoes[lead + 1];
        if (id && cmp) {
            OW_LastError = OW_ERR_NO_RESPONSE;
            return false;
        }
        uint8_t dir;
        if (id != cmp) {
            dir = id;
        } else {
            if (bit < st.LastDiscrepancy) dir = (st.ROM[byteIndex] & mask) ? 1 : 0;
            else dir = bit == st.LastDiscrepancy ? 1 : 0;
            if (dir == 0) lastZero = bit;
        }
        if (dir) st.ROM[byteIndex] |= mask;
        else st.ROM[byteIndex] &= uint8_t(~mask);
        slots[0] = dir;
        lead = 1;
        mask = uint8_t(mask << 1);
        if (!mask) {
            ++byteIndex;
            mask = 1;
        }
    }
    // The 64th direction slot is not sent: it would only finish selecting the device, and no
    // caller talks to a device found this way without a reset and MATCH ROM first. One round
    // trip less per device.
    st.LastDiscrepancy = lastZero;
    if (lastZero == 0) st.LastDeviceFlag = 1;
    std::copy(st.ROM, st.ROM + 8, rom);
    OW_LastError = OW_OK;
    return true;
}

bool OW_MatchROM(OWireLink& link, const OW_SN& rom, int slot) {
    if (!OW_Reset(link, slot)) return false;
    // Command and code in one block: one round trip instead of two, same slots on the wire.
    uint8_t block[9];
    block[0] = OW_CMD_MATCH_ROM;
    std::copy_n(reinterpret_cast<const uint8_t*>(&rom), 8, block + 1);
    return OW_WriteBytes(link, block, 9, slot);
}

bool OW_ConvertT(OWireLink& link, int waitMs, int slot) {
    if (!OW_WriteBytes(link, OW_CMD_CONVERT_T, slot)) return false;
    if (waitMs > 0) OW_Sleep(link, slot, uint32_t(waitMs));
    return true;
}

bool OW_ReadScratchpad(OWireLink& link, uint8_t* buf, int slot) {
    if (!buf) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    if (!OW_WriteBytes(link, OW_CMD_READ_SCRATCHPAD, slot)) return false;
    return OW_ReadBytes(link, buf, 9, slot);
}

bool IsTermoSensor(const OW_SN& rom) { return IsTermoFamily(rom.Type); }
bool IsTermoSensor(int64_t id) { return IsTermoFamily(uint8_t(id & 0xFF)); }

OW_DeviceSearch::OW_DeviceSearch() = default;

bool OW_DeviceSearch::Step(OWireLink& link, int slot) {
    if (done_) return false;
    if (passes_ == OW_FIND_MAX_PASSES) return Finish(OW_ERR_IO);
    ++passes_;
    // The pass runs on this search's own state, so that other bus work between two passes
    // (or another search) cannot disturb it; and without sleeping waits.
    const unsigned saved = OW_GetFlags(link);
    OW_SetFlags(link, saved & ~unsigned(OW_FLAG_SLEEP));
    std::swap(state_, OW_SearchState);
    uint8_t rom[8];
    const bool ok = OW_SearchNext(link, rom, slot);
    std::swap(state_, OW_SearchState);
    OW_SetFlags(link, saved);
    if (!ok) return Finish(OW_LastError);

    OW_SN sn;
    std::copy_n(rom, 8, reinterpret_cast<uint8_t*>(&sn));
    const int64_t id = OW_ToID(sn);
    // A held-low line reads 0 in every slot: the first pass conflicts at all 64 bits and
    // yields the zero code. No bus of real devices does that (two valid codes that agree in
    // bytes 0-6 agree in their CRC too), so end here instead of after the full bound.
    if (id == 0 && state_.LastDiscrepancy == 64) return Finish(OW_ERR_IO);
    // A repeat means the search is not advancing (a noisy line): stop rather than loop.
    if (!seen_.insert(id).second) return Finish(OW_ERR_IO);
    if (id != 0 && OW_CRC8(rom, 7) == rom[7]) found_.push_back(id);
    OW_LastError = OW_OK;
    if (state_.LastDeviceFlag) return Finish(OW_ERR_SEARCH_END);
    return true;
}

bool OW_DeviceSearch::Finish(int error) {
    done_ = true;
    error_ = error;
    OW_LastError = error;
    return false;
}

std::vector<int64_t> FindDevices(OWireLink& link, int slot, const std::function<bool()>& cancel) {
    OW_DeviceSearch search;
    while (!search.Done()) {
        if (cancel && cancel()) {
            OW_LastError = OW_OK;
            return search.Found();
        }
        search.Step(link, slot);
    }
    OW_LastError = search.Error();
    return search.Found();
}

// MATCH ROM and the function command (and its read slots) in one block: the same slots as
// OW_MatchROM followed by OW_ConvertT / OW_ReadScratchpad, in one round trip instead of two
// or three. Each round trip costs a poll interval here and the adapter's latency on USB.
namespace {
constexpr int kSelectLen = 1 + 8 + 1;
void Select(uint8_t* block, const OW_SN& rom, uint8_t command) {
    block[0] = OW_CMD_MATCH_ROM;
    std::copy_n(reinterpret_cast<const uint8_t*>(&rom), 8, block + 1);
    block[9] = command;
}
}  // namespace

bool StartConversion(OWireLink& link, const OW_SN& rom, int slot) {
    if (!OW_Reset(link, slot)) return false;
    uint8_t block[kSelectLen];
    Select(block, rom, OW_CMD_CONVERT_T);
    return OW_TouchBytes(link, block, kSelectLen, slot);
}

SensorReading ReadSensor(OWireLink& link, const OW_SN& rom, int slot) {
    SensorReading r;
    if (!OW_Reset(link, slot)) return r;
    uint8_t block[kSelectLen + 9];
    Select(block, rom, OW_CMD_READ_SCRATCHPAD);
    std::fill_n(block + kSelectLen, 9, uint8_t(0xFF));
    if (!OW_TouchBytes(link, block, kSelectLen + 9, slot)) return r;
    const uint8_t* pad = block + kSelectLen;
    if (OW_CRC8(pad, 8) != pad[8]) return r;
    // Nine zero bytes pass the CRC, but no sensor sends them (byte 5 is reserved as 0xFF): that
    // is a data line held low, which must not read as 0.0 C.
    if (std::all_of(pad, pad + 9, [](uint8_t b) { return b == 0; })) {
        OW_LastError = OW_ERR_IO;
        return r;
    }
    r.Termo = DecodeTermo(rom.Type, pad);
    r.Outcome = r.Termo == OW_POWER_ON_TERMO ? ReadOutcome::PowerOn : ReadOutcome::Value;
    return r;
}

int16_t DecodeTermo(uint8_t family, const uint8_t* scratchpad) {
    const int16_t count = int16_t(uint16_t(scratchpad[0] | (scratchpad[1] << 8)));
    float t = float(count);
    t /= family == kFamilyDS18B20 ? 16.0f : 2.0f;
    t *= 10.0f;
    // Only a DS18S20 count far beyond its range can leave int16; clamp instead of wrapping.
    const float r = std::nearbyint(t);
    if (r > float(std::numeric_limits<int16_t>::max())) return std::numeric_limits<int16_t>::max();
    if (r < float(std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
    return int16_t(r);
}

std::string OW_IdText(const OW_SN& rom) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X-%02X%02X%02X%02X%02X%02X-%02X", rom.Type, rom.Number[5],
                  rom.Number[4], rom.Number[3], rom.Number[2], rom.Number[1], rom.Number[0], rom.CRC);
    return buf;
}
