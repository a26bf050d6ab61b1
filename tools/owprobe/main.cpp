// owprobe: what is on a 1-Wire bus, and what each bus operation costs.
//
//   owprobe [--dir FOLDER] [--no-sleep] PORT
//
// PORT is "COM" + number (through FOLDER/ports/COMn, as the controller opens it) or a device
// path. Lists every device (identifier as the sensors window shows it, family, temperature
// sensor or not), converts and reads every temperature sensor, and prints for each operation
// the time it took and its round trips (one write to the port and the wait for its echoes),
// and the port's latency: the adapter's latency timer as its driver reports it, whether the
// driver took the request for low latency, and what an echo costs beyond its line time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "onewire/OWire_Module.h"

namespace {

constexpr int kSlot = OW_BUS_SLOT;

struct Counters {
    long writes = 0;
    long chars = 0;
    long received = 0;  // characters read back
};
Counters g_count;
int g_openErrno = 0;
SerialPort* g_port = nullptr;  // the open port, for its latency

// Forwards to the real port and counts what the link sends.
class CountingPort final : public ForwardingSerialPort {
public:
    explicit CountingPort(std::unique_ptr<SerialPort> p) : ForwardingSerialPort(std::move(p)) {}
    int Write(const uint8_t* d, int n) override {
        ++g_count.writes;
        g_count.chars += n;
        return ForwardingSerialPort::Write(d, n);
    }
    int Read(uint8_t* b, int n) override {
        const int got = ForwardingSerialPort::Read(b, n);
        if (got > 0) g_count.received += got;
        return got;
    }
};

// Measures one operation: elapsed time and round trips.
class Cost {
public:
    Cost() : start_(std::chrono::steady_clock::now()), writes_(g_count.writes) {}
    std::string Text() const {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%8.1f мс %5ld обм.", ms, g_count.writes - writes_);
        return buf;
    }

private:
    std::chrono::steady_clock::time_point start_;
    long writes_;
};

const char* ErrorText(int e) {
    switch (e) {
        case OW_OK: return "без ошибок";
        case OW_ERR_PORT: return "порт не открыт";
        case OW_ERR_NO_PRESENCE: return "нет импульса присутствия";
        case OW_ERR_IO: return "эхо не пришло или искажено";
        case OW_ERR_SPEED: return "не удалось установить скорость линии";
        case OW_ERR_NO_RESPONSE: return "ни одно устройство не ответило при поиске";
        case OW_ERR_PARAM: return "неверный аргумент";
        case OW_ERR_SEARCH_END: return "поиск завершён";
    }
    return "неизвестная ошибка";
}

const char* FamilyName(uint8_t f) {
    switch (f) {
        case 0x28: return "DS18B20";
        case 0x10: return "DS18S20/DS1820";
        case 0x01: return "DS2401/DS1990A (серийный номер)";
        case 0x22: return "DS1822";
        case 0x3B: return "DS1825";
        case 0x26: return "DS2438";
        case 0x12: return "DS2406";
        case 0x29: return "DS2408";
        case 0x3A: return "DS2413";
    }
    return "неизвестное семейство";
}

// The text padded with blanks to width characters (UTF-8: printf pads bytes).
std::string Padded(const char* text, size_t width) {
    std::string s(text);
    size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    if (chars < width) s.append(width - chars, ' ');
    return s;
}

// Why the port would not open, in the operator's words.
const char* OpenErrorText(int err) {
    switch (err) {
        case 0: return "не удалось настроить линию";
        case ENOTTY: return "это не последовательный порт";
        case ENOENT: return "нет такого устройства (адаптер отключён?)";
        case EACCES:
        case EPERM: return "нет прав доступа (группа dialout?)";
        case EBUSY:
        case EWOULDBLOCK: return "порт занят другой программой";
    }
    return std::strerror(err);
}

// What the port says of its latency, and what an echo costs beyond its time on the line: the
// median of a few one-byte round trips (eight read slots, 0.69 ms on the wire at 115200 baud),
// which is the adapter's latency whatever its driver says.
void ReportLatency(OWireLink& link) {
    const int timer = g_port ? g_port->LatencyMs() : -1;
    const bool low = g_port && g_port->LowLatency();
    char driver[160];
    if (timer >= 0)
        std::snprintf(driver, sizeof driver, "таймер задержки адаптера %d мс", timer);
    else
        std::snprintf(driver, sizeof driver, "драйвер не сообщает таймер задержки");
    std::printf("задержка %s; режим малой задержки %s\n", driver, low ? "включён" : "недоступен");

    constexpr int kTrips = 9;
    constexpr double kWireMs = 8 * 10 * 1000.0 / OW_BAUD_SLOT;
    std::vector<double> extra;
    for (int i = 0; i < kTrips; ++i) {
        uint8_t b = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (!OW_ReadBytes(link, &b, 1, kSlot)) return;
        extra.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() -
                        kWireMs);
    }
    std::sort(extra.begin(), extra.end());
    std::printf("эхо      %8.1f мс сверх времени на линии (медиана %d обменов)\n", std::max(0.0, extra[kTrips / 2]),
                kTrips);
}

int Usage(const char* msg) {
    if (msg) std::fprintf(stderr, "owprobe: %s\n", msg);
    std::fprintf(stderr,
                 "использование: owprobe [--dir ПАПКА] [--no-sleep] ПОРТ\n"
                 "  ПОРТ        COM1 ... (через ПАПКА/ports/COMn) или путь к устройству\n"
                 "  --dir       папка программы, чья ports/ задаёт COM-порты (по умолчанию текущая)\n"
                 "  --no-sleep  ждать эхо без пауз (контроллер делает паузы)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, dir = ".";
    bool sleep = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir") {
            if (i + 1 >= argc) return Usage("после --dir нужна папка");
            dir = argv[++i];
        } else if (a == "--no-sleep") {
            sleep = false;
        } else if (a == "--help" || a == "-h") {
            return Usage(nullptr);
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("неизвестный параметр " + a).c_str());
        } else if (port.empty()) {
            port = a;
        } else {
            return Usage("укажите один порт");
        }
    }
    if (port.empty()) return Usage("порт не указан");

    const std::filesystem::path folder = dir;
    OWireLink link(
        [folder](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
            errno = 0;
            auto p = SerialOpen(name, s, folder);
            g_openErrno = errno;
            if (!p) return nullptr;
            auto counting = std::make_unique<CountingPort>(std::move(p));
            g_port = counting.get();
            return counting;
        },
        folder);
    OW_SetFlags(link, sleep ? unsigned(OW_FLAG_SLEEP) : 0u);

    const std::string device = SerialDevicePath(port, link.ProgramDir());
    std::printf("порт     %s -> %s\n", port.c_str(), device.c_str());
    Cost openCost;
    if (OW_Open(link, port, kSlot) == 0) {
        std::fprintf(stderr, "owprobe: не удалось открыть %s (%s): %s\n", port.c_str(), device.c_str(),
                     OpenErrorText(g_openErrno));
        return 1;
    }
    std::printf("открытие %s\n", openCost.Text().c_str());

    Cost resetCost;
    const long receivedBefore = g_count.received;
    const bool presence = OW_Reset(link, kSlot);
    const long echoes = g_count.received - receivedBefore;
    const int resetError = OW_LastError;
    std::printf("сброс    %s  %s\n", resetCost.Text().c_str(), presence ? "импульс присутствия" : ErrorText(resetError));
    if (!presence) {
        if (resetError == OW_ERR_NO_PRESENCE)
            std::fprintf(stderr, "owprobe: ни одно устройство не ответило на сброс: проверьте подключение и питание датчиков\n");
        else if (resetError == OW_ERR_IO && echoes == 0)
            std::fprintf(stderr,
                         "owprobe: нет эха от %s: адаптера 1-Wire там нет, он отключён "
                         "или не работает его линия приёма\n",
                         port.c_str());
        else if (resetError == OW_ERR_IO)
            std::fprintf(stderr,
                         "owprobe: искажённое эхо от %s (%ld симв. вместо одного): помехи на линии, "
                         "неподходящий адаптер или другое устройство на порту\n",
                         port.c_str(), echoes);
        else
            std::fprintf(stderr, "owprobe: сброс не удался: %s\n", ErrorText(resetError));
        OW_Close(link, kSlot);
        return 3;
    }
    // Read slots right after a reset are answered by nobody: they read 1 unless the line is
    // held low.
    uint8_t idle = 0xFF;
    if (OW_ReadBytes(link, &idle, 1, kSlot) && idle == 0x00) {
        std::fprintf(stderr, "owprobe: линия данных прижата к нулю (короткое замыкание на шине)\n");
        OW_Close(link, kSlot);
        return 3;
    }
    ReportLatency(link);

    Cost searchCost;
    const auto found = FindDevices(link, kSlot);
    const int searchError = OW_LastError;
    std::printf("поиск    %s  найдено устройств: %zu\n", searchCost.Text().c_str(), found.size());
    if (searchError != OW_ERR_SEARCH_END)
        std::fprintf(stderr, "owprobe: поиск прерван (%s); список может быть неполным\n",
                     ErrorText(searchError));
    for (int64_t id : found) {
        const OW_SN sn = OW_ToSN(id);
        std::printf("  %s  семейство %02X %s %s\n", OW_IdText(sn).c_str(), sn.Type, Padded(FamilyName(sn.Type), 32).c_str(),
                    IsTermoSensor(sn) ? "датчик температуры" : "не датчик температуры");
    }

    int failures = 0;
    bool any = false;
    for (int64_t id : found) {
        const OW_SN sn = OW_ToSN(id);
        if (!IsTermoSensor(sn)) continue;
        any = true;
        Cost c;
        const bool ok = StartConversion(link, sn, kSlot);
        std::printf("преобр.  %s  %s  %s\n", c.Text().c_str(), OW_IdText(sn).c_str(), ok ? "запущено" : ErrorText(OW_LastError));
        if (!ok) ++failures;
    }
    if (any) OW_Sleep(link, kSlot, 750);  // a 12-bit conversion
    for (int64_t id : found) {
        const OW_SN sn = OW_ToSN(id);
        if (!IsTermoSensor(sn)) continue;
        Cost c;
        const SensorReading r = ReadSensor(link, sn, kSlot);
        char what[256];
        if (r.Outcome == ReadOutcome::Value)
            std::snprintf(what, sizeof what, "%s%d.%d °C", r.Termo < 0 ? "-" : "", std::abs(r.Termo) / 10,
                          std::abs(r.Termo) % 10);
        else if (r.Outcome == ReadOutcome::PowerOn)
            std::snprintf(what, sizeof what, "85.0 °C: значение при включении питания, не измерение");
        else
            std::snprintf(what, sizeof what, "ошибка (%s)", OW_LastError == OW_OK ? "неверная CRC блокнота" : ErrorText(OW_LastError));
        if (r.Outcome != ReadOutcome::Value) ++failures;
        std::printf("чтение   %s  %s  %s\n", c.Text().c_str(), OW_IdText(sn).c_str(), what);
    }
    OW_Close(link, kSlot);
    return failures ? 3 : 0;
}
