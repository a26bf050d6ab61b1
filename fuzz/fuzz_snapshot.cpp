// Any bytes as a crash snapshot: the reader must neither crash nor hang, and a record it
// produced must go out as JSON and come back the very same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/CrashSnapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ProgVarRec pv;
    if (!ProgVarFromJsonText(bytes, pv)) return 0;
    const std::string text = ProgVarToJson(pv).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ProgVarRec again;
    if (!ProgVarFromJsonText(text, again)) {
        std::fprintf(stderr, "the program's own JSON does not read back:\n%s\n", text.c_str());
        std::abort();
    }
    const std::string text2 = ProgVarToJson(again).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text2 != text) {
        std::fprintf(stderr, "snapshot changed on the way back:\n%s\n---\n%s\n", text.c_str(), text2.c_str());
        std::abort();
    }
    return 0;
}
