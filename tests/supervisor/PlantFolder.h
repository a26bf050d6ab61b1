// A program folder for the tests of the real controller under its real supervisor: both
// programs, the settings of six simulated sensors, the bus on ports/COM1; optionally on a
// small file system of its own (tmpfs), so that a test can fill it or make it read-only.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "OwSim.h"
#include "core/ConstStruct.h"
#include "core/CrashSnapshot.h"
#include "onewire/SimProcess.h"
#include "support/TempDir.h"

namespace plant_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Six sensors at steady temperatures: the column at 78.5 C takes spirit through valve 2 below
// its 80.0 C limit, nothing comes near an alarm.
inline const std::string kBusSensors =
    "sensor tsa DS18B20 00000A1B2C01\n"
    "sensor condenser DS18B20 00000A1B2C02\n"
    "sensor column DS18B20 00000A1B2C03\n"
    "sensor still DS18B20 00000A1B2C04\n"
    "sensor mash DS18B20 00000A1B2C05\n"
    "sensor sensor6 DS18B20 00000A1B2C06\n";
inline const std::string kScenario =
    kBusSensors + "at 0 tsa=20.0 condenser=15.0 column=78.5 still=60.0 mash=26.0 sensor6=20.0\n";

inline int64_t RomId(uint64_t serial) { return owsim::IdOf(owsim::MakeRom(kFamilyDS18B20, serial)); }

// A tmpfs mounted on a folder for the life of the object (the tests run as root).
class Tmpfs {
public:
    Tmpfs(const fs::path& at, uint64_t bytes) : at_(at), options_("size=" + std::to_string(bytes)) {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options_.c_str()) == 0;
        if (!mounted_) std::perror("mount tmpfs");
    }
    ~Tmpfs() {
        SetImmutable(false);
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool Mounted() const { return mounted_; }
    // Nothing can be made, renamed or removed in the folder any more, not even by root, while
    // the files open in it can still be written (a remount would wait for them to close).
    bool MakeReadOnly() { return SetImmutable(true); }
    // Fills what is left with one file, to the last byte the file system takes.
    void Fill() {
        FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
        if (!f) return;
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(1 << 16, 'x');
        for (size_t size = block.size(); size > 0; size /= 2)
            while (std::fwrite(block.data(), 1, size, f) == size) {}
        std::fclose(f);
    }
    void Free() {
        std::error_code ec;
        fs::remove(at_ / "filler", ec);
    }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    fs::path at_;
    std::string options_;
    bool mounted_ = false;
};

struct PlantFolder {
    // tmpfsBytes: 0 for a folder of the system's temporary folder, else a tmpfs of that size.
    explicit PlantFolder(const std::string& scenario = kScenario, uint64_t tmpfsBytes = 0) {
        if (tmpfsBytes) tmpfs = std::make_unique<Tmpfs>(dir.path(), tmpfsBytes);
        fs::copy_file(STILLCTL_PATH, dir / "stillctl");
        fs::copy_file(SUPERVISOR_PATH, dir / "stillctl-supervisor");
        fs::create_directories(dir / "ports");
        std::string ini = "\xEF\xBB\xBF[Log]\r\nSavesSec = 1\r\n[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 6\r\n";
        for (int n = 1; n <= 6; ++n) {
            ids.push_back(RomId(0x00000A1B2C00ull + n));
            ini += "ID_" + std::to_string(n) + " = " + std::to_string(ids.back()) + "\r\nUse_" + std::to_string(n) +
                   " = " + std::to_string(n) + "\r\n";
        }
        WriteFileBytes(dir / "Setting.ini", ini);
        sim = std::make_unique<SimProcess>(dir, scenario);
    }
    std::string Path(const char* name) const { return Utf8Path(dir / name); }

    // The state of a column-1 run in mode 4, as a supervisor would have written it.
    ProgVarRec Running() const {
        ProgVarRec pv;
        pv.LogInfo_FileName = Utf8Path(dir / "Log" / "21_12_2026__20_00_00.log");
        pv.LogTermo_FileName = Utf8Path(dir / "Log" / "Termo_21_12_2026__20_00_00.log");
        for (int n = 0; n < 6; ++n) {
            SensorParam s;
            s.ID = ids[static_cast<size_t>(n)];
            s.Use = static_cast<uint8_t>(n + 1);
            s.Flag = SensorTermo;
            pv.Sensors.Sensor.push_back(s);
        }
        pv.Sensors.PortID = 1;
        Logic_Col1& c = pv.Logic.Col1;
        c.Status = StatusRunning;
        c.Mode = 4;
        c.PWM = 50;
        c.Volume = 1000.0 / 3600;
        c.VolumePWM = c.Volume * c.PWM / 100;
        c.v0_Volume = 10;
        c.v1_Volume = 1000;
        c.v2_Volume = 100;
        pv.Crash.Err = "начало проверки";
        return pv;
    }
    // A snapshot file of the state, for the first start.
    std::string Snapshot(const ProgVarRec& pv) const {
        const std::string file = Path("start.json");
        WriteFileBytes(file, ProgVarToJson(pv).dump());
        return file;
    }
    std::string RunningSnapshot() const { return Snapshot(Running()); }

    TempDir dir;
    std::unique_ptr<Tmpfs> tmpfs;  // before the programs' files, gone after them
    std::vector<int64_t> ids;
    std::unique_ptr<SimProcess> sim;
};

inline bool IsState(const std::string& line) { return line.rfind("{\"ProgVar\"", 0) == 0; }
inline json State(const std::string& line) { return json::parse(line)["ProgVar"]; }

// Lines of a log file without the BOM and the time stamp "[dd/mm/yyyy hh:ii:ss]  ".
inline std::vector<std::string> LogLines(const std::string& file) {
    const std::string text = ReadFileBytes(PathFromUtf8(file));
    std::vector<std::string> out;
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        out.push_back(end - at > 23 ? text.substr(at + 23, end - at - 23) : "");
        at = end + 2;
    }
    return out;
}

// A child of the supervisor other than `other`, once there is one.
inline pid_t WaitController(pid_t supervisor, pid_t other, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (pid_t c : ChildrenOf(supervisor))
            if (c != other) return c;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

}  // namespace plant_test
