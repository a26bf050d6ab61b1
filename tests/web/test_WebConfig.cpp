/*
 * Runs ResolveWebConfig over a table of settings and checks its three results together: the
 * returned bool, the WebConfig it fills in and the warning text. The password files are written
 * into a temporary directory first, because the rows name them without a path and the resolver is
 * given that directory. Starting and warning are checked apart, since a server may start and still
 * carry a warning.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/ConstStruct.h"
#include "support/TempDir.h"
#include "web/WebConfig.h"

namespace {

TEST(WebConfigResolve, TheGroupGivesAServerOrSaysWhyNot) {
    TempDir dir;
    // Two lines with CRLF endings: the expected password is just "секрет", so only the first line
    // counts and its \r must go too.
    WriteFileBytes(dir / "pw-owner", "секрет\r\nsecond line\r\n");
    ::chmod((dir / "pw-owner").c_str(), 0600);
    // The same secret as in pw-owner, so only the 0644 mode can be the reason this file is
    // refused.
    WriteFileBytes(dir / "pw-open", "секрет\n");
    ::chmod((dir / "pw-open").c_str(), 0644);
    WriteFileBytes(dir / "pw-empty", "\n");
    ::chmod((dir / "pw-empty").c_str(), 0600);
    struct Case {
        const char* name;
        uint8_t enabled;
        const char* listen;
        int32_t port;
        const char* passwordFile;
        bool starts;
        const char* warning;  // a part of it; "" for none
        const char* password;
    };
    const Case cases[] = {
        {"off", 0, "0.0.0.0", 8080, "", false, "", ""},
        {"loopback without a password", 1, "127.0.0.1", 8080, "", true, "", ""},
        {"IPv6 loopback", 1, "::1", 8080, "", true, "", ""},
        {"the network without a password: a warning", 1, "0.0.0.0", 8080, "", true, "без пароля", ""},
        {"the network with a password", 1, "0.0.0.0", 8081, "pw-owner", true, "", "секрет"},
        {"a name, not an address", 1, "localhost", 8080, "", false, "неверный адрес Listen = localhost", ""},
        {"port 0", 1, "127.0.0.1", 0, "", false, "неверный порт Port = 0", ""},
        {"port too high", 1, "127.0.0.1", 65536, "", false, "неверный порт", ""},
        {"password file missing", 1, "0.0.0.0", 8080, "nothing-here", false, "Не найден файл пароля", ""},
        {"password file readable by others", 1, "0.0.0.0", 8080, "pw-open", false, "chmod 600", ""},
        {"password file empty", 1, "0.0.0.0", 8080, "pw-empty", false, "пуст", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSettingsRec w;
        w.Enabled = c.enabled;
        w.Listen = c.listen;
        w.Port = c.port;
        w.PasswordFile = c.passwordFile;
        WebConfig cfg;
        std::string warning;
        EXPECT_EQ(ResolveWebConfig(w, dir.path(), cfg, warning), c.starts);
        // An empty expectation is compared exactly, because find("") succeeds on any text and
        // would let an unexpected warning through.
        if (*c.warning) EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        else EXPECT_EQ(warning, "");
        // Checked for each row: a warning may name the file or the setting but must not quote the
        // password read from it.
        EXPECT_EQ(warning.find("секрет"), std::string::npos);
        if (c.starts) {
            EXPECT_EQ(cfg.Listen, c.listen);
            EXPECT_EQ(cfg.Port, c.port);
            EXPECT_EQ(cfg.Password, c.password);
        }
    }
}

}  // namespace
