/*
 * Finds out whether the USB output device can be opened and puts the answer into Russian text for
 * the operator and an exit code. ProbeOutputDevice walks the enumerated devices and tries to open
 * each through the HidBackend. For a device that neither opens nor is held by another program it
 * calls inspect, normally InspectNode, which repeats the open with plain system calls and gathers
 * the owner, mode, user and installed rule in NodeFacts. ExplainOpenFailure then picks the wording
 * by the errno in those facts. The repair commands are only printed, never run.
 */
#include "HidProbe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(__unix__)
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "UdevRule.h"
#include "usb/USB.h"

namespace {

std::string Hex4(unsigned v) {
    char buf[8];
    // The mask leaves at most four digits, so the text and its terminator fit in buf: 0x2a gives
    // 002a.
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFFu);
    return buf;
}

std::string DeviceId() {
    return Hex4(kOutputVendorId) + ":" + Hex4(kOutputProductId);
}

// The rule as shipped: from the source tree it was built from when that is still there, else
// written out whole, so that the command works wherever the probe runs.
std::string InstallRuleCommand() {
    std::error_code ec;
    const std::filesystem::path shipped = STILLCTL_UDEV_RULE_FILE;
    // With ec a missing or unreadable path gives false instead of an exception, and the echo form
    // below is used.
    if (std::filesystem::is_regular_file(shipped, ec))
        return "    sudo install -m 0644 '" + std::filesystem::absolute(shipped, ec).string() + "' " + kUdevRuleDir + "/\n";
    // tee runs under sudo because a plain redirection would be opened by the user's own shell,
    // without root rights. The rule stands in single quotes, so its text must not contain one.
    return std::string("    echo '") + STILLCTL_UDEV_RULE_LINE + "' | sudo tee " + kUdevRuleDir + "/" + kUdevRuleName +
           " >/dev/null\n";
}

std::string InstallRuleText() {
    // The reload has to come before the trigger, which replays device events against the rules
    // udev has loaded at that moment.
    return std::string("  Установите правило udev (от root):\n") + InstallRuleCommand() +
           "    sudo udevadm control --reload-rules\n" +
           "    sudo udevadm trigger --subsystem-match=hidraw\n" +
           "  затем отключите и снова подключите устройство, или выйдите из сеанса и войдите снова.\n";
}

}  // namespace

std::string ExplainOpenFailure(const std::string& path, const NodeFacts& f) {
    std::string out;
    switch (f.err) {
        // The library failed but the plain open that followed worked, so permissions are not the
        // cause and the library's own reason is all there is to add.
        case 0:
            out = "  Узел " + path + " открывается, но библиотека HID от него отказалась";
            out += f.libraryError.empty() ? ".\n" : ": " + f.libraryError + "\n";
            out += "  Возможно, это не HID-устройство вывода или его описание не читается.\n";
            return out;
        case EACCES:
        case EPERM: {
            out = "  Нет прав на чтение и запись " + path;
            if (f.haveStat) {
                char mode[8];
                // The mask strips the file type bits from st_mode: a character device with 020600
                // prints as 0600.
                std::snprintf(mode, sizeof mode, "%04o", f.mode & 07777u);
                out += " (владелец " + f.owner + ":" + f.group + ", права " + mode + ")";
            }
            if (!f.user.empty()) out += " у пользователя " + f.user;
            out += ".\n";
            // With a rule file already in place, installing it again would change nothing, so the
            // advice turns to applying it and to the user's group.
            if (!f.ruleFile.empty()) {
                out += "  Правило " + f.ruleFile +
                       " уже установлено, но к этому узлу ещё не применено:\n" +
                       "    sudo udevadm control --reload-rules\n" +
                       "    sudo udevadm trigger --subsystem-match=hidraw\n" +
                       "  и переподключите устройство. Правило даёт доступ пользователю "
                       "локального сеанса и группе plugdev;\n" +
                       "  при входе не с этого компьютера (ssh) добавьте пользователя в plugdev:\n" +
                       "    sudo usermod -aG plugdev " + (f.user.empty() ? "<пользователь>" : f.user) +
                       "\n";
            } else {
                out += InstallRuleText();
            }
            return out;
        }
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "  Узла " + path +
                   " больше нет: устройство отключилось во время проверки. "
                   "Проверьте кабель и запустите проверку снова.\n";
        case EBUSY:
            return "  Устройство " + path +
                   " занято другой программой (открыто монопольно). "
                   "Закройте её.\n";
        // InspectNode's EIO on systems without the Unix calls also ends up here.
        default:
            out = "  Не открывается " + path + ": " + std::strerror(f.err);
            if (!f.libraryError.empty()) out += " (" + f.libraryError + ")";
            return out + ".\n";
    }
}

NodeFacts InspectNode(const std::string& path, const std::string& libraryError) {
    NodeFacts f;
    f.libraryError = libraryError;
    std::error_code ec;
    // An administrator's copy (which udev prefers), or the one the package put in the system's
    // rules folder (/lib/udev/rules.d on Debian 12, /usr/lib/udev/rules.d on later systems).
    for (const char* dir : {kUdevRuleDir, "/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        const std::filesystem::path rule = std::filesystem::path(dir) / kUdevRuleName;
        if (std::filesystem::exists(rule, ec)) {
            f.ruleFile = rule.string();
            break;
        }
    }
#if defined(__unix__)
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // errno is read straight after the failed open, before stat or the user lookups can overwrite
    // it.
    if (fd >= 0) ::close(fd);
    else f.err = errno;
    struct stat st {};
    // stat needs no rights on the node itself, only on the folders above it, so owner and mode are
    // usually known even when the open was refused.
    if (::stat(path.c_str(), &st) == 0) {
        f.haveStat = true;
        f.mode = st.st_mode;
        // getpwuid returns a pointer to storage that the next call may reuse. The name is
        // therefore copied into f before the lookup of the current user below.
        const passwd* pw = ::getpwuid(st.st_uid);
        f.owner = pw ? pw->pw_name : std::to_string(st.st_uid);
        const group* gr = ::getgrgid(st.st_gid);
        f.group = gr ? gr->gr_name : std::to_string(st.st_gid);
    }
    // The effective user is the one the kernel checks on open, so under sudo this names root.
    if (const passwd* me = ::getpwuid(::geteuid())) f.user = me->pw_name;
#else
    (void)path;
    f.err = EIO;
#endif
    return f;
}

ProbeReport ProbeOutputDevice(HidBackend& hid,
                              const std::function<NodeFacts(const std::string& path)>& inspect) {
    ProbeReport r;
    int found = 0;
    int openable = 0;
    int numbered = 0;  // as the program counts them: those that open and those another controller has
    std::string body;
    for (const HidDeviceInfo& d : HID_Enumerate(hid, kOutputVendorId, kOutputProductId)) {
        ++found;
        body += "Найдено: " + d.path + ", версия " + Hex4(d.release) +
                (d.location.empty() ? std::string() : ", гнездо USB " + d.location) + "\n";
        if (hid.OpenPath(d.path)) {
            // The program counts the devices that open, in this order (DeviceIndex).
            body += "  Открывается: номер " + std::to_string(numbered) +
                    (numbered == 0 ? " (программа берёт его, если в файле настроек не задано иное).\n"
                                   : " (для программы: группа [Output], DeviceIndex = " +
                                         std::to_string(numbered) + ").\n");
            // A socket does not pass to the other plant's device when this one is pulled.
            if (!d.location.empty())
                body += "  Для программы надёжнее гнездо: группа [Output], DevicePort = " + d.location + "\n";
            ++openable;
            ++numbered;
        } else if (hid.TakenByAnother(d.path)) {
            body += "  Номер " + std::to_string(numbered) +
                    ": им уже управляет запущенная программа (может быть, другого пользователя); "
                    "второй она его не отдаст.\n";
            // A taken device uses up a number as well. If the first device is taken and the second
            // opens, the second is shown as number 1, the DeviceIndex to put in the settings.
            ++numbered;
        } else {
            body += ExplainOpenFailure(d.path, inspect(d.path));
        }
    }
    if (found == 0) {
        r.exitCode = ProbeAbsent;
        r.text = "Устройство вывода USB (" + DeviceId() + ") не найдено.\n" +
                 "  Проверьте кабель и питание. Команда  lsusb -d " + DeviceId() +
                 "  покажет, видит ли его система;\n"
                 "  если lsusb его видит, а проверка нет, ядру не хватает драйвера HID "
                 "(модули usbhid и hid-generic).\n";
        return r;
    }
    // One device that opens or is held by a running program is enough for ProbeOk, even when
    // others failed and are explained in the body.
    r.exitCode = numbered > 0 ? ProbeOk : ProbeNotOpenable;
    r.text = "Устройство вывода USB (" + DeviceId() + "):\n" + body;
    if (numbered == 0)
        r.text += "Программа не сможет его открыть и будет считать его отключённым (без сообщений).\n";
    return r;
}
