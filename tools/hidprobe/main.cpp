// hidprobe: is the USB output device there, and can this user open it?
#include <clocale>
#include <cstdio>
#include <cstring>

#include "HidProbe.h"
#include "usb/HidapiBackend.h"

int main(int argc, char** argv) {
    // Takes the user's locale, which the strerror text in ExplainOpenFailure follows.
    std::setlocale(LC_ALL, "");
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf(
            "hidprobe: проверка USB устройства вывода (18e0:5b2a).\n"
            "Код выхода: 0 найдено и открывается, 1 не найдено, 2 найдено, но не "
            "открывается, 3 библиотека HID не запустилась.\n");
        return ProbeOk;
    }
    HidapiBackend hid;
    if (!hid.Ready()) {
        std::fprintf(stderr, "Библиотека HID (hidapi) не запустилась.\n");
        return ProbeNoHid;
    }
    // LastOpenError is read when the lambda runs, after the failed open of that path and before
    // the next device is tried.
    const ProbeReport r = ProbeOutputDevice(
        hid, [&](const std::string& path) { return InspectNode(path, hid.LastOpenError()); });
    // The report contains device paths and system messages, so it must not be used as a printf
    // format.
    std::fputs(r.text.c_str(), stdout);
    return r.exitCode;
}
