// Fatal runtime errors: the process-wide facility that reports the failing source file, line
// and description to one installed handler (the program's OnFatalError), which stops the
// program in order. No Qt here: any module may use the checks.
#pragma once

#include <string>

// file: the failing source file (folders are dropped when shown); "" and 0 where the platform
// cannot tell. The handler does not return.
using FatalHandler = void (*)(const char* file, int line, const std::string& description);

// Installs the handler (nullptr: none). Without one a fatal error ends the process at once.
void SetFatalHandler(FatalHandler handler);
[[noreturn]] void FatalError(const char* file, int line, const std::string& description);

// A state the program cannot go on from: report it with the place it was found.
#define FATAL_ERROR(description) ::FatalError(__FILE__, __LINE__, (description))
#define FATAL_CHECK(condition, description)                                \
    do {                                                                   \
        if (!(condition)) ::FatalError(__FILE__, __LINE__, (description)); \
    } while (0)

// The source file's name without its folders (either separator).
std::string SourceFileName(const char* path);
// The five lines of the error box: the notice, "Подробости: ", the file between double
// quotes, the line (empty for 0) and the description.
std::string FatalErrorText(const char* file, int line, const std::string& description);
