#include "core/IniFileWrite.h"

#include <algorithm>
#include <system_error>

#include "core/IniFilePlatform.h"

namespace fs = std::filesystem;

fs::path IniTempPath(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

bool IniWriteFileAtomic(const fs::path& target, std::string_view bytes, size_t failAfter) {
    const fs::path tmp = IniTempPath(target);
    std::error_code ec;
    fs::remove(tmp, ec);  // a leftover of an interrupted save
    ini_platform::File* f = ini_platform::Create(tmp);
    if (!f) return false;

    bool ok = ini_platform::Write(f, bytes.substr(0, std::min(failAfter, bytes.size())));
    ok = ok && failAfter >= bytes.size();
    if (ok) {
        ok = ini_platform::SyncClose(f);
    } else {
        ini_platform::Close(f);
    }
    ok = ok && ini_platform::Replace(tmp, target);
    if (!ok) fs::remove(tmp, ec);
    return ok;
}
