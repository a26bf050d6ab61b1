/*
 * Passes a fatal error to the one installed handler; if there is none, or it returns, prints the
 * error text to stderr and ends the process.
 */
#include "core/FatalError.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<FatalHandler> g_handler{nullptr};
}  // namespace

void SetFatalHandler(FatalHandler handler) { g_handler = handler; }

void FatalError(const char* file, int line, const std::string& description) {
    if (FatalHandler h = g_handler.load()) h(file ? file : "", line, description);
    // No handler, or one that came back: nothing may run on from here.
    std::fprintf(stderr, "%s\n", FatalErrorText(file, line, description).c_str());
    // std::_Exit need not flush stdio buffers and runs no destructors or exit handlers, so output
    // still buffered is written here first.
    std::fflush(nullptr);
    std::_Exit(0);
}

std::string SourceFileName(const char* path) {
    if (!path) return {};
    const std::string s(path);
    // The last separator of either kind counts: "src\core/A.cpp" gives "A.cpp".
    const size_t cut = s.find_last_of("/\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string FatalErrorText(const char* file, int line, const std::string& description) {
    std::string t = "В программе произошла ошибка и она будет закрыта \n";
    t += "Подробости: \n";
    t += " Файл: \"" + SourceFileName(file) + "\"\n";
    t += "Строка: " + (line > 0 ? std::to_string(line) : std::string()) + "\n";
    t += "Ошибка: " + description;
    return t;
}
