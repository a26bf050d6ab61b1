/*
 * Checks the web page settings and fills a WebConfig from them. False with an empty warning means
 * the page is switched off, false with a text that a setting was refused; true can still carry a
 * warning.
 */
#include "web/WebConfig.h"

#include <QHostAddress>

#include "core/ConstStruct.h"
#include "core/Utf8Path.h"
#include "core/PasswordFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotStarted = ". Веб-страница не запущена.";

}  // namespace

bool ResolveWebConfig(const WebSettingsRec& w, const fs::path& programDir, WebConfig& out, std::string& warning) {
    warning.clear();
    out = WebConfig{};
    if (!w.Enabled) return false;
    // Only literal addresses parse: a host name such as localhost gives a null address and is
    // refused.
    const QHostAddress address(QString::fromStdString(w.Listen));
    if (address.isNull()) {
        warning = "В настройках веб-страницы неверный адрес Listen = " + w.Listen + kNotStarted;
        return false;
    }
    // Checked before the cast to 16 bits, which would turn 65537 into 1.
    if (w.Port < 1 || w.Port > 65535) {
        warning = "В настройках веб-страницы неверный порт Port = " + std::to_string(w.Port) + kNotStarted;
        return false;
    }
    // From here out is filled step by step, so after a false return it may be incomplete.
    out.Listen = w.Listen;
    out.Port = static_cast<uint16_t>(w.Port);
    if (!w.PasswordFile.empty()) {
        const fs::path file = InProgramDir(programDir, w.PasswordFile);
        const PasswordFileResult r = ReadPasswordFile(file, out.Password);
        if (r == PasswordFileResult::Ok && out.Password.empty()) {
            warning = "Файл пароля веб-страницы " + Utf8Path(file) + " пуст" + kNotStarted;
            return false;
        }
        if (r != PasswordFileResult::Ok) {
            warning = PasswordFileWarning(r, Utf8Path(file), "веб-страницы") + kNotStarted;
            return false;
        }
    } else if (!address.isLoopback()) {
        warning = "Веб-страница открыта для сети (Listen = " + w.Listen +
                  ") без пароля: любой в сети видит состояние установки. Задайте PasswordFile.";
    }
    return true;
}
