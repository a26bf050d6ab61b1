/*
 * Words the warning for each way that reading a password file can fail, naming its purpose and the
 * file.
 */
#include "core/PasswordFile.h"

std::string PasswordFileWarning(PasswordFileResult r, const std::string& file, const std::string& owner) {
    const std::string named = owner + " " + file;
    switch (r) {
        case PasswordFileResult::Missing: return "Не найден файл пароля " + named;
        case PasswordFileResult::OpenToOthers:
            return "Файл пароля " + named + " доступен не только его владельцу (нужно chmod 600): он не прочитан";
        case PasswordFileResult::NotAFile: return "Файл пароля " + named + " не является файлом";
        case PasswordFileResult::TooLong: return "Файл пароля " + named + " слишком велик";
        // Unreadable lands here, and so would Ok, which must be sorted out before the call.
        default: return "Не удалось прочитать файл пароля " + named;
    }
}
