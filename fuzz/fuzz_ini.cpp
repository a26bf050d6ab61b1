// Any bytes as Setting.ini: the reader must neither crash nor hang, and what the program then
// writes must read back to the very same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ConstStruct.h"
#include "core/IniFile.h"
#include "core/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string text = SettingsToIni(SettingsFromIni(bytes));
    const std::string again = SettingsToIni(SettingsFromIni(text));
    if (again != text) {
        std::fprintf(stderr, "settings changed on the way back:\n%s\n---\n%s\n", text.c_str(), again.c_str());
        std::abort();
    }

    // The parser on its own, with a lookup of a name taken from the input.
    const IniDocument doc = IniDocument::Parse(bytes);
    const std::string_view name = bytes.substr(0, bytes.size() < 16 ? bytes.size() : 16);
    if (const IniSection* s = doc.Find(name)) (void)s->Find(name);
    (void)IniParseInt(bytes);
    return 0;
}
