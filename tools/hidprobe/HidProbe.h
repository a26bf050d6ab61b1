// Tells the operator whether the USB output device is there and, when it is there but the
// program could not open it, why, and what to do about it.
#pragma once

#include <functional>
#include <string>

#include "usb/HID_Module.h"

// Exit codes of the probe.
enum : int {
    ProbeOk = 0,           // found and openable: the program will drive it
    ProbeAbsent = 1,       // no such device on the system
    ProbeNotOpenable = 2,  // present, but no interface of it can be opened
    ProbeNoHid = 3,        // the HID library could not start
};

// Name of the shipped udev rule, and where an administrator installs it.
inline constexpr const char* kUdevRuleName = "70-stillctl-output.rules";
inline constexpr const char* kUdevRuleDir = "/etc/udev/rules.d";

struct ProbeReport {
    int exitCode = ProbeAbsent;
    std::string text;  // UTF-8, several lines
};

// What is known about a device node that would not open.
struct NodeFacts {
    int err = 0;               // errno of opening it for reading and writing (0: it opened)
    bool haveStat = false;     // owner, group and mode below are valid
    std::string owner, group;  // names (numbers when unnamed)
    unsigned mode = 0;         // permission bits
    std::string user;          // who runs the probe
    std::string ruleFile;      // the output device's udev rule where installed, else empty
    std::string libraryError;  // the HID library's own reason, if any
};

// Why a device node did not open, in words, with the fix when there is one.
std::string ExplainOpenFailure(const std::string& path, const NodeFacts& facts);

// Looks at the node on this system (open, stat, installed rule) to fill NodeFacts.
NodeFacts InspectNode(const std::string& path, const std::string& libraryError);

// Lists the output devices in enumeration order, tries each the way the program does, and
// explains every one that will not open. inspect is InspectNode in the program.
ProbeReport ProbeOutputDevice(HidBackend& hid,
                              const std::function<NodeFacts(const std::string& path)>& inspect);
