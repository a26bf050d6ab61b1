// What every serial backend shares: the time base and COM name parsing.
#include <cctype>
#include <chrono>
#include <thread>

#include "onewire/SerialPort.h"

// Puts a readable reason behind a failed platform open, kept per thread, and supplies the clock,
// sleep and polling wait that a port inherits unless it overrides them. The wait calls the port's
// own virtual NowMs and SleepMs, so a port on virtual time also times out on it.
thread_local int SerialLastRefusal = SerialRefusedNone;
thread_local std::string SerialLastOpenFailure;

std::unique_ptr<SerialPort> SerialOpen(const std::string& name, const SerialSettings& settings,
                                       const std::filesystem::path& programDir) {
    SerialLastOpenFailure.clear();
    std::unique_ptr<SerialPort> port = SerialOpenDevice(name, settings, programDir);
    // Taken at once, before anything else can change the system's error code.
    if (!port) {
        const std::string why = SerialLastSystemErrorText();
        SerialLastOpenFailure = SerialDevicePath(name, programDir) + ": " + why;
    }
    return port;
}

uint64_t SystemNowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t SerialCharacterUs(uint32_t baud, int bitsPerCharacter) {
    if (baud == 0) return 0;
    // Adding baud - 1 rounds up: 10 bits at 115200 baud take 86.8 us and give 87.
    return uint32_t((uint64_t(bitsPerCharacter) * 1000000u + baud - 1) / baud);
}

uint64_t SerialPort::NowMs() { return SystemNowMs(); }
void SerialPort::SleepMs(uint32_t ms) { SystemSleepMs(ms); }

int SerialPort::WaitInput(int need, uint32_t limitMs, uint32_t pollMs, uint64_t start) {
    for (;;) {
        if (pollMs) SleepMs(pollMs);
        const int n = InputCount();
        // Checked before the deadline, so input that arrived during the last sleep still counts;
        // an error ends the wait at once.
        if (n < 0 || n >= need) return n;
        // start must come from this port's NowMs; a later value would wrap the unsigned difference
        // and end the wait immediately.
        if (NowMs() - start >= limitMs) return n;
    }
}

int SerialComNumber(const std::string& name) {
    // One to four digits, so n stays within 9999 and cannot overflow.
    if (name.size() < 4 || name.size() > 7) return 0;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    // "COM0" also yields 0, the same as a malformed name.
    return n;
}
