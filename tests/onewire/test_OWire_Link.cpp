// The link layer against the simulated bus's in-process port (virtual time).
#include <gtest/gtest.h>

#include <optional>

#include "OwSim.h"
#include "onewire/OWire_Module.h"

namespace {

constexpr int kSlot = OW_BUS_SLOT;

// Owns a simulated bus and a link whose opener leads to it. Time is the bus's own, so waits and
// limits can be checked without real delays. Some tests call SetUp and TearDown themselves to get
// a new pair for each case; the optional makes the framework's own TearDown after that harmless.
class LinkTest : public ::testing::Test {
protected:
    // A fresh bus and a fresh link (options 0) for each case.
    void SetUp() override {
        bus = std::make_shared<owsim::Bus>();
        link.emplace(owsim::MakeOpener(bus));
    }
    void TearDown() override { link.reset(); }  // closes its port
    // The trace is cleared after opening, so that counts and speeds in a test come only from the
    // operations that follow.
    void Open() {
        ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0);
        bus->ResetTrace();
    }
    // Changes one fault and keeps the others, whereas a plain SetFaults replaces them all.
    void SetFault(void (*f)(owsim::Faults&)) {
        owsim::Faults x = bus->GetFaults();
        f(x);
        bus->SetFaults(x);
    }
    std::shared_ptr<owsim::Bus> bus;
    std::optional<OWireLink> link;
};

TEST_F(LinkTest, ResetSeesPresenceAndComesBackToSlotSpeed) {
    bus->AddDevice(owsim::Model::DS18B20);
    Open();
    EXPECT_TRUE(OW_Reset(*link, kSlot));
    EXPECT_EQ(OW_LastError, OW_OK);
    const auto t = bus->Trace();
    // The reset character goes out at 9600, and the link must then return to 115200, the speed of
    // the bit slots.
    EXPECT_EQ(t.Speeds, (std::vector<uint32_t>{9600, 115200}));
    EXPECT_EQ(t.CharsReset, 1u);
}

TEST_F(LinkTest, ResetFailuresReportTheirCauseAndRestoreSpeed) {
    struct Case {
        const char* name;
        void (*fault)(owsim::Faults&);
        int error;
    } cases[] = {
        {"no device answers", [](owsim::Faults& f) { f.NoPresence = true; }, OW_ERR_NO_PRESENCE},
        {"receive line dead", [](owsim::Faults& f) { f.DeadReceive = true; }, OW_ERR_IO},
        {"two characters back", [](owsim::Faults& f) { f.StrayChars = 1; }, OW_ERR_IO},
        {"characters refused", [](owsim::Faults& f) { f.RefuseWrites = true; }, OW_ERR_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so that no fault, queued character or speed of one case reaches the next.
        SetUp();
        bus->AddDevice(owsim::Model::DS18B20);
        Open();
        SetFault(c.fault);
        EXPECT_FALSE(OW_Reset(*link, kSlot));
        EXPECT_EQ(OW_LastError, c.error);
        EXPECT_EQ(bus->Trace().Baud, 115200u);
        bus->SetFaults({});
        // Cleared so that the error checked after the read can only come from that read.
        OW_LastError = OW_OK;
        // Nothing of the failed reset is left over for the next read.
        EXPECT_EQ(OW_ReadBit(*link, kSlot, 0), 1);
        // Mode 0 neither sends a slot nor waits, so an empty queue gives 1 with OW_ERR_IO. A
        // character left over from the reset would have been taken as the answer, without that
        // error.
        EXPECT_EQ(OW_LastError, OW_ERR_IO) << "no stray input may remain";
        TearDown();
    }
}

TEST_F(LinkTest, ResetWhenSpeedCannotBeSetFailsWithSpeedError) {
    bus->AddDevice(owsim::Model::DS18B20);
    Open();
    SetFault([](owsim::Faults& f) { f.SpeedFails = true; });
    EXPECT_FALSE(OW_Reset(*link, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_SPEED);
    // The reset must stop before sending: a reset character at slot speed would not be a reset
    // pulse.
    EXPECT_EQ(bus->Trace().Writes, 0);
}

TEST_F(LinkTest, EmptyBusResetReportsNoPresence) {
    Open();
    EXPECT_FALSE(OW_Reset(*link, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_NO_PRESENCE);
    // The speed must be restored on this path too, or the next bit slots would go out at 9600.
    EXPECT_EQ(bus->Trace().Baud, 115200u);
}

// READ ROM (0x33) makes the device send its code; family 0x28 starts with a 0 bit.
TEST_F(LinkTest, ReadSlotIsOneOnlyForAnUnchangedEcho) {
    const OW_SN rom = owsim::MakeRom(0x28, 0x123456);
    bus->AddDeviceRom(owsim::Model::DS18B20, rom);
    // These are echoes a 0 bit may produce. 0xFE differs from 0xFF in one bit only, so a test for
    // nonzero or for a majority of ones would misread it as 1.
    for (uint8_t lowEcho : {uint8_t(0xFE), uint8_t(0xFC), uint8_t(0x00)}) {
        SCOPED_TRACE(int(lowEcho));
        // The slot is still open from the round before; OW_Open closes it and opens it again,
        // while the device stays on the bus.
        Open();
        owsim::Faults f;
        f.SlotLowEcho = lowEcho;
        bus->SetFaults(f);
        ASSERT_TRUE(OW_Reset(*link, kSlot));
        ASSERT_TRUE(OW_WriteBytes(*link, uint8_t(0x33), kSlot));
        uint8_t got[8] = {};
        ASSERT_TRUE(OW_ReadBytes(*link, got, 8, kSlot));
        EXPECT_EQ(OW_ToID(*reinterpret_cast<OW_SN*>(got)), OW_ToID(rom));
        // Bit by bit as well: 0x28 = 0 0 0 1 0 1 0 0 from the least significant bit.
        ASSERT_TRUE(OW_Reset(*link, kSlot));
        ASSERT_TRUE(OW_WriteBytes(*link, uint8_t(0x33), kSlot));
        std::string bits;
        // Each call sends one slot and waits for its echo, so the text grows in the order of the
        // wire, lowest bit first.
        for (int i = 0; i < 8; ++i) bits += char('0' + OW_ReadBit(*link, kSlot, OW_MODE_WAIT | OW_MODE_SEND));
        EXPECT_EQ(OW_LastError, OW_OK);
        EXPECT_EQ(bits, "00010100");
    }
}

TEST_F(LinkTest, TouchByteReturnsWhatTheBusCarried) {
    bus->AddDeviceRom(owsim::Model::DS18B20, owsim::MakeRom(0x28, 0x42));
    Open();
    ASSERT_TRUE(OW_Reset(*link, kSlot));
    ASSERT_TRUE(OW_WriteBytes(*link, uint8_t(0x33), kSlot));
    // Sending 0xFF leaves every bit to the device, so the result is what it answers: first the
    // family, then the lowest byte of the serial number.
    EXPECT_EQ(OW_TouchByte(*link, 0xFF, kSlot), 0x28);
    EXPECT_EQ(OW_LastError, OW_OK);
    EXPECT_EQ(OW_TouchByte(*link, 0xFF, kSlot), 0x42);
    // A command and its answer in one block.
    ASSERT_TRUE(OW_Reset(*link, kSlot));
    uint8_t block[9] = {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(OW_TouchBytes(*link, block, 9, kSlot));
    // The command's own bits come back unchanged, so byte 0 still reads 0x33, and the eight 0xFF
    // behind it are overwritten with the code.
    EXPECT_EQ(block[0], 0x33);
    EXPECT_EQ(OW_IdText(*reinterpret_cast<OW_SN*>(block + 1)), OW_IdText(owsim::MakeRom(0x28, 0x42)));
    SetFault([](owsim::Faults& f) { f.DeadReceive = true; });
    // On failure the result is 0xFF, which an idle bus gives as well; only OW_LastError tells the
    // two apart.
    EXPECT_EQ(OW_TouchByte(*link, 0xFF, kSlot), 0xFF);
    EXPECT_EQ(OW_LastError, OW_ERR_IO);
    OW_Close(*link, kSlot);
    EXPECT_EQ(OW_TouchByte(*link, 0xFF, kSlot), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
}

TEST_F(LinkTest, SingleZeroByteByValueIsAccepted) {
    Open();
    EXPECT_TRUE(OW_WriteBytes(*link, uint8_t(0x00), kSlot));
    EXPECT_EQ(OW_LastError, OW_OK);
    // One character for each bit, so a zero byte is really sent and not taken for a missing block.
    EXPECT_EQ(bus->Trace().CharsSlot, 8u);
}

// The calls are wrapped in lambdas without captures so that they fit one function pointer type.
// The two CRC cases turn the result into a bool, so a checksum of 0 counts as the refusal.
// OW_MAX_BLOCK itself is already refused, so the longest read allowed is shorter than that.
TEST_F(LinkTest, BadBlockArgumentsAreRefusedWithoutTouchingThePort) {
    Open();
    uint8_t buf[4] = {};
    struct Case {
        const char* name;
        bool (*call)(OWireLink&, uint8_t*);
    } cases[] = {
        {"read count 0", [](OWireLink& l, uint8_t* b) { return OW_ReadBytes(l, b, 0, kSlot); }},
        {"read null", [](OWireLink& l, uint8_t*) { return OW_ReadBytes(l, nullptr, 4, kSlot); }},
        {"read negative", [](OWireLink& l, uint8_t* b) { return OW_ReadBytes(l, b, -1, kSlot); }},
        {"read too long", [](OWireLink& l, uint8_t* b) { return OW_ReadBytes(l, b, OW_MAX_BLOCK, kSlot); }},
        {"write count 0", [](OWireLink& l, uint8_t* b) { return OW_WriteBytes(l, b, 0, kSlot); }},
        {"write null", [](OWireLink& l, uint8_t*) { return OW_WriteBytes(l, nullptr, 1, kSlot); }},
        {"touch null", [](OWireLink& l, uint8_t*) { return OW_TouchBytes(l, nullptr, 2, kSlot); }},
        {"touch count 0", [](OWireLink& l, uint8_t* b) { return OW_TouchBytes(l, b, 0, kSlot); }},
        {"crc null", [](OWireLink&, uint8_t*) { return OW_CRC8(nullptr, 3) != 0; }},
        {"crc count 0", [](OWireLink&, uint8_t* b) { return OW_CRC8(b, 0) != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OW_LastError = OW_OK;
        EXPECT_FALSE(c.call(*link, buf));
        EXPECT_EQ(OW_LastError, OW_ERR_PARAM);
    }
    const auto t = bus->Trace();
    // Nothing was written, read or polled, so the arguments are checked before the port is used.
    EXPECT_EQ(t.Writes + t.Reads + t.Polls, 0);
}

TEST_F(LinkTest, EchoesMustArriveWithinTheBlockLimit) {
    // A 1-byte block waits 2*1 + 36 = 38 ms for its 8 echoes.
    struct Case {
        uint32_t delayMs;
        unsigned flags;
        bool ok;
    } cases[] = {{0, 0, true}, {30, 0, true}, {30, OW_FLAG_SLEEP, true}, {45, 0, false}, {45, OW_FLAG_SLEEP, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delayMs << " ms, flags " << c.flags);
        Open();
        // Flags and delay are set only after Open, so opening runs under the default conditions.
        OW_SetFlags(*link, c.flags);
        owsim::Faults f;
        f.EchoDelayMs = c.delayMs;
        bus->SetFaults(f);
        EXPECT_EQ(OW_WriteBytes(*link, uint8_t(0xFF), kSlot), c.ok);
        EXPECT_EQ(OW_LastError, c.ok ? OW_OK : OW_ERR_IO);
        // Back to the defaults, because the next case opens the port before it sets its own.
        bus->SetFaults({});
        OW_SetFlags(*link, 0);
    }
}

TEST_F(LinkTest, EachWaitHasItsOwnLimitAndPollSleep) {
    // Presence 32 ms (2 ms per poll, with or without sleeping), a bit slot 36 ms (1 ms per poll
    // with OW_FLAG_SLEEP), a 9-byte block 2*9 + 36 = 54 ms (2 ms per poll with OW_FLAG_SLEEP).
    enum Op { Reset,
              Bit,
              Block };
    // The poll counts follow from delay, limit and step. A bit slot that is too late polls once
    // per ms up to its limit of 36 ms, plus one: 37. A block echo after 52 ms at 2 ms per poll
    // takes 26 polls, plus one: 27.
    struct Case {
        Op op;
        uint32_t delayMs;
        unsigned flags;
        bool ok;
        int polls;  // input-queue polls the operation makes; 0: not checked
    } cases[] = {
        {Reset, 30, 0, true, 17},
        {Reset, 34, 0, false, 19},
        {Reset, 30, OW_FLAG_SLEEP, true, 17},
        {Bit, 34, OW_FLAG_SLEEP, true, 35},
        {Bit, 38, OW_FLAG_SLEEP, false, 37},
        {Bit, 34, 0, true, 0},
        {Block, 52, OW_FLAG_SLEEP, true, 27},
        {Block, 56, OW_FLAG_SLEEP, false, 29},
        {Block, 56, 0, false, 0},
    };
    bus->AddDevice(owsim::Model::DS18B20);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << ", " << c.delayMs << " ms, flags " << c.flags);
        Open();
        OW_SetFlags(*link, c.flags);
        owsim::Faults f;
        f.EchoDelayMs = c.delayMs;
        bus->SetFaults(f);
        // The trace keeps counting, so the polls of the operation are the difference from this
        // value.
        const int polls = bus->Trace().Polls;
        bool ok = false;
        uint8_t buf[9];
        switch (c.op) {
            case Reset: ok = OW_Reset(*link, kSlot); break;
            case Bit:
                // The return value is the bit itself, so success can be seen only in OW_LastError.
                OW_ReadBit(*link, kSlot, OW_MODE_WAIT | OW_MODE_SEND);
                ok = OW_LastError == OW_OK;
                break;
            case Block: ok = OW_ReadBytes(*link, buf, 9, kSlot); break;
        }
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(OW_LastError, OW_ERR_IO);
        }
        if (c.polls) {
            // About one poll per sleep: a wait that spins, or sleeps the wrong step, is far off.
            EXPECT_NEAR(bus->Trace().Polls - polls, c.polls, 3);
        }
        bus->SetFaults({});
        // 100 ms is longer than the largest delay in the table (56 ms), so even the echoes of a
        // failed case have arrived.
        OW_Sleep(*link, kSlot, 100);  // late echoes are in; the next operation discards them
        OW_SetFlags(*link, 0);
    }
}

TEST_F(LinkTest, LateEchoesOfAFailedBlockAreNotTakenForTheNext) {
    Open();
    owsim::Faults f;
    // Beyond the 38 ms limit of a 1-byte block. The write gives up, and the 20 ms slept afterwards
    // take the bus past 45 ms, when the echoes arrive.
    f.EchoDelayMs = 45;
    bus->SetFaults(f);
    EXPECT_FALSE(OW_WriteBytes(*link, uint8_t(0xFF), kSlot));
    bus->SetFaults({});
    OW_Sleep(*link, kSlot, 20);  // the late echoes of the first block are in now
    uint8_t b = 0;
    // Left in the queue, the old echoes would come on top of the eight this read expects. With no
    // device on the bus each slot reads 1, hence 0xFF.
    EXPECT_TRUE(OW_ReadBytes(*link, &b, 1, kSlot));
    EXPECT_EQ(b, 0xFF);
}

TEST_F(LinkTest, StrayCharacterFailsABlock) {
    Open();
    owsim::Faults f;
    f.StrayChars = 1;
    bus->SetFaults(f);
    uint8_t b;
    // One character more than the eight expected is an error, since it is no longer clear which
    // echo belongs to which bit.
    EXPECT_FALSE(OW_ReadBytes(*link, &b, 1, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_IO);
}

TEST_F(LinkTest, OpenOnAnOpenSlotClosesItFirst) {
    ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0);
    ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0);
    const auto t = bus->Trace();
    EXPECT_EQ(t.Opens, 2);
    EXPECT_EQ(t.Closes, 1);
    // Raised by the first open, dropped by the close inside the second, then raised again. The
    // port stays open at the end, so there is one close fewer than opens.
    EXPECT_EQ(t.Lines, (std::vector<std::string>{"DTR1", "RTS1", "DTR0", "RTS0", "DTR1", "RTS1"}));
}

TEST_F(LinkTest, LinesFollowTheOptions) {
    struct Case {
        unsigned flags;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {"DTR1", "RTS1", "DTR0", "RTS0"}},
        {OW_FLAG_LINES_LOW, {"DTR0", "RTS0", "DTR1", "RTS1"}},
        {OW_FLAG_LINES_FREE, {}},
        {OW_FLAG_LINES_FREE | OW_FLAG_LINES_LOW, {}},
    };
    bus->AddDevice(owsim::Model::DS18B20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The line changes made while opening are what is tested, so the trace is cleared before
        // OW_Open and the Open helper is not used.
        bus->ResetTrace();
        OW_SetFlags(*link, c.flags);
        ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0);
        EXPECT_TRUE(OW_Reset(*link, kSlot));  // two speed switches
        EXPECT_TRUE(OW_Close(*link, kSlot));
        // The lists hold only the pairs set at open and at close, so the speed switches of the
        // reset must not move the lines. With LINES_FREE nothing is touched, even if LINES_LOW is
        // set as well.
        EXPECT_EQ(bus->Trace().Lines, c.lines);
    }
}

TEST_F(LinkTest, SettleTimeFollowsRaisingTheLines) {
    const uint64_t before = bus->NowUs();
    ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0);
    // The bus counts in microseconds, hence the factor of 1000.
    EXPECT_GE(bus->NowUs() - before, OW_SETTLE_MS * 1000);
}

TEST_F(LinkTest, SlotsWithoutAnOpenPortAreRefused) {
    // -1 and OW_SLOT_COUNT lie just outside the range and give a parameter error; a slot within it
    // that is closed gives a port error below.
    EXPECT_EQ(OW_Open(*link, "COM1", -1), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PARAM);
    EXPECT_EQ(OW_Open(*link, "COM1", OW_SLOT_COUNT), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PARAM);

    EXPECT_FALSE(OW_Close(*link, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    // The slot number comes back even though nothing is open, so a caller must look at
    // OW_LastError.
    EXPECT_EQ(OW_CheckPort(*link, kSlot), kSlot);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    EXPECT_FALSE(OW_Reset(*link, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    uint8_t b;
    EXPECT_FALSE(OW_ReadBytes(*link, &b, 1, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    EXPECT_FALSE(OW_WriteBytes(*link, uint8_t(1), kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    OW_LastError = OW_OK;
    EXPECT_FALSE(OW_SetSpeed(*link, kSlot, 9600));
    EXPECT_EQ(OW_LastError, OW_OK) << "a closed slot leaves the error as it was";
}

TEST_F(LinkTest, ASpeedSwitchThatWorksReportsSuccess) {
    Open();
    OW_LastError = OW_ERR_IO;  // left over from an earlier failure
    EXPECT_TRUE(OW_SetSpeed(*link, kSlot, 9600));
    EXPECT_EQ(OW_LastError, OW_OK);
    EXPECT_TRUE(OW_SetSpeed(*link, kSlot, 115200));
    EXPECT_EQ(OW_LastError, OW_OK);
    EXPECT_EQ(bus->Trace().Speeds, (std::vector<uint32_t>{9600, 115200}));
}

TEST_F(LinkTest, OpenFailureIsAPortError) {
    bus->SetOpenFails(true);
    EXPECT_EQ(OW_Open(*link, "COM1", kSlot), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    // The new opener knows only COM3, so COM1 still fails after the bus allows opening again, this
    // time because of its name.
    OW_SetPortOpener(*link, owsim::MakeOpener(bus, "COM3"));
    bus->SetOpenFails(false);
    EXPECT_EQ(OW_Open(*link, "COM1", kSlot), 0);
    EXPECT_NE(OW_Open(*link, "COM3", kSlot), 0);
}

TEST_F(LinkTest, WriteBitLeavesTheLastErrorAlone) {
    Open();
    OW_LastError = OW_ERR_NO_RESPONSE;
    // A caller cannot tell from OW_LastError whether this write worked: an earlier error stays in
    // place, and the same holds for OW_FlushInput.
    OW_WriteBit(*link, 1, kSlot, OW_MODE_WAIT | OW_MODE_CONSUME);
    EXPECT_EQ(OW_LastError, OW_ERR_NO_RESPONSE);
    OW_FlushInput(*link, kSlot);
    EXPECT_EQ(OW_LastError, OW_ERR_NO_RESPONSE);
}

}  // namespace

// The fixture from the unnamed namespace above can be used here because that namespace is visible
// throughout the same source file.
TEST_F(LinkTest, OpenAsksThePortForLowLatencyAndGoesOnWhereItIsRefused) {
    const int s = bus->AddDevice(owsim::Model::DS18B20);
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {{"a driver that allows it", false}, {"a driver that refuses it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owsim::Faults f;
        f.RefuseLowLatency = c.refused;
        bus->SetFaults(f);
        bus->ResetTrace();
        // A stale error is planted so that the OK after opening has to come from OW_Open itself.
        OW_LastError = OW_ERR_IO;
        ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0);
        EXPECT_EQ(OW_LastError, OW_OK) << "a refusal is no error";
        const auto t = bus->Trace();
        EXPECT_EQ(t.LowLatencyAsked, 1);
        EXPECT_EQ(t.LowLatency, !c.refused);
        // The bus works the same either way.
        EXPECT_TRUE(OW_Reset(*link, kSlot));
        // A search finds exactly the one device, so resets, writes and reads work together with
        // and without low latency.
        EXPECT_EQ(FindDevices(*link, kSlot), std::vector<int64_t>{bus->Id(s)});
        EXPECT_TRUE(OW_Close(*link, kSlot));
    }
}
