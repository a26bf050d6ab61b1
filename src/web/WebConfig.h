// What the group [Web] of Setting.ini resolves to.
#pragma once

#include <filesystem>
#include <string>

#include "web/WebServer.h"

struct WebSettingsRec;

// The listen address, the port and the password from its file (a relative name is taken in
// the program folder). False: nothing is to listen; `warning` says why, empty when the page is
// simply off. True with a `warning`: it starts, but the operator should hear that (a page
// open to the network without a password). The password never appears in `warning`.
bool ResolveWebConfig(const WebSettingsRec& w, const std::filesystem::path& programDir, WebConfig& out,
                      std::string& warning);
