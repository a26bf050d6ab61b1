#include "core/IniFileWrite.h"

#include <system_error>

#include "core/IniFilePlatform.h"

namespace fs = std::filesystem;

fs::path IniTempPath(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

fs::path IniResolveLinks(const fs::path& target) {
    // The operator's link (Setting.ini -> a file kept elsewhere) is written through, not
    // replaced by a plain file; a loop of links is given up after as many hops as POSIX allows.
    fs::path p = target;
    std::error_code ec;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hop) {
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p;
}

bool IniWriteFileAtomic(const fs::path& target, std::string_view bytes) {
    const fs::path real = IniResolveLinks(target);
    // A file the operator made read-only is his: the rename would replace it all the same.
    if (ini_platform::ReadOnly(real)) return false;
    const fs::path tmp = IniTempPath(real);
    std::error_code ec;
    fs::remove(tmp, ec);  // a leftover of an interrupted save
    ini_platform::File* f = ini_platform::Create(tmp);
    if (!f) return false;
    ini_platform::KeepAttributes(f, real);

    bool ok = ini_platform::Write(f, bytes);
    if (ok) {
        ok = ini_platform::SyncClose(f);
    } else {
        ini_platform::Close(f);
    }
    ok = ok && ini_platform::Replace(tmp, real);
    if (!ok) fs::remove(tmp, ec);
    return ok;
}
