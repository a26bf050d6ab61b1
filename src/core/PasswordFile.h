// A password lives in a file of its own that only its owner may read, never in Setting.ini.
// One file per platform reads it.
#pragma once

#include <filesystem>
#include <string>

enum class PasswordFileResult { Ok,
                                Missing,
                                Unreadable,
                                OpenToOthers,
                                NotAFile,
                                TooLong };

// The first line of the file (without its line end). OpenToOthers: on POSIX the file may be
// read or written by its group or by others, or belongs to someone else: it is not read.
PasswordFileResult ReadPasswordFile(const std::filesystem::path& path, std::string& password);

// The message for a password file that is not Ok; `owner` names what the password is for, as
// it reads after "файл пароля" ("MQTT", "веб-страницы").
std::string PasswordFileWarning(PasswordFileResult r, const std::string& file, const std::string& owner);
