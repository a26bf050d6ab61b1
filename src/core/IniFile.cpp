/*
 * Turns INI bytes into groups and key lines that can be looked up, and builds such text for
 * saving. Parse first brings the bytes to UTF-8, then walks them line by line, opening a section
 * at each new header and adding the key lines below it. Names go through the same Fold when stored
 * and when looked up; the two sides must stay alike or lookups miss. Values stay text until a
 * caller hands one to IniParseInt. The writer only appends, so a value lands in the group opened
 * last.
 */
#include "core/IniFile.h"

namespace {

// Only A to Z change, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes two: 0xE9
// gives 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Notepad's "Unicode" (and "Unicode big endian"), the byte-order mark already dropped. A lone
// surrogate becomes U+FFFD, an odd last byte is dropped: neither can be part of a name or a
// number the program reads.
std::string Utf16ToUtf8(std::string_view s, bool bigEndian) {
    std::string out;
    out.reserve(s.size() / 2);
    auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
    };
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < s.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The low half is then skipped, or it would be read again as a lone
                // surrogate.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

// Strict UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes from 0xF5 up lie beyond
        // U+10FFFF, so neither range is accepted.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else return false;
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // The lead byte alone does not rule out overlong longer forms: E0 80 80 decodes to 0,
        // which belongs in one byte. Two-byte forms need no such test, as their lead starts at
        // 0xC2.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// The text as UTF-8; `storage` holds a converted text.
std::string_view IniTextAsUtf8(std::string_view bytes, std::string& storage) {
    // The result points either into the caller's bytes or into storage, so both must outlive it.
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
    constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) return bytes.substr(kUtf8Bom.size());
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        storage = Utf16ToUtf8(bytes.substr(kUtf16LeBom.size()), false);
        return storage;
    }
    if (bytes.substr(0, kUtf16BeBom.size()) == kUtf16BeBom) {
        storage = Utf16ToUtf8(bytes.substr(kUtf16BeBom.size()), true);
        return storage;
    }
    if (IsUtf8(bytes)) return bytes;
    storage = Latin1ToUtf8(bytes);
    return storage;
}

}  // namespace

const std::string* IniSection::Find(std::string_view key) const {
    auto it = first_.find(Fold(key));
    return it == first_.end() ? nullptr : &lines_[it->second].second;
}

void IniSection::Add(std::string key, std::string value) {
    // emplace leaves a known key alone, so the index stays at its first line. It must run before
    // the append, while size() is still the new line's index and key has not been moved from.
    first_.emplace(key, lines_.size());
    lines_.emplace_back(std::move(key), std::move(value));
}

IniDocument IniDocument::Parse(std::string_view bytes) {
    std::string converted;
    const std::string_view text = IniTextAsUtf8(bytes, converted);

    IniDocument doc;
    IniSection* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = TrimLeft(text.substr(pos, end - pos));
        // Steps over one line-end character; with CR LF the LF then ends an empty line, which is
        // skipped below.
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;

        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            // Without "]" find gives npos and the whole rest is kept; anything after "]" is
            // ignored, so "[ Main ] x" names the group "main".
            name = name.substr(0, name.find(']'));
            std::string folded = Fold(TrimRight(TrimLeft(name)));
            auto [it, isNew] = doc.first_.emplace(folded, doc.sections_.size());
            if (isNew) {
                doc.sections_.emplace_back();
                // emplace_back may move the sections in memory, so the pointer is taken afresh
                // after it and is not kept past the next header.
                current = &doc.sections_.back();
            } else {
                current = nullptr;  // a repeated group: its lines are never looked up
            }
            continue;
        }
        if (!current) continue;
        // The first "=" splits the line, so "a = b=c" has the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = TrimRight(line.substr(0, eq));
        if (key.empty()) continue;
        current->Add(Fold(key), std::string(TrimLeft(line.substr(eq + 1))));
    }
    return doc;
}

const IniSection* IniDocument::Find(std::string_view group) const {
    auto it = first_.find(Fold(group));
    return it == first_.end() ? nullptr : &sections_[it->second];
}

int64_t IniParseInt(std::string_view value) {
    value = TrimLeft(value);
    bool negative = false;
    size_t i = 0;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    uint64_t n = 0;  // unsigned: wraps instead of overflowing
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    // For "-5" the unsigned 0 - 5 wraps to 2^64 - 5, whose bits read as -5 when signed. Negating
    // in int64_t instead could overflow for the lowest value.
    return static_cast<int64_t>(negative ? 0 - n : n);
}

// Parse drops the mark and skips the empty line, so neither shows up when the text is read back.
IniWriter::IniWriter() : text_("\xEF\xBB\xBF\r\n") {}

void IniWriter::Group(std::string_view name) {
    text_ += '[';
    text_ += name;
    text_ += "]\r\n";
}

void IniWriter::Value(std::string_view key, int64_t value) { Line(key, std::to_string(value)); }
void IniWriter::Value(std::string_view key, uint64_t value) { Line(key, std::to_string(value)); }
void IniWriter::TextValue(std::string_view key, std::string_view value) { Line(key, value); }

std::string IniCleanText(std::string_view v) {
    std::string out;
    for (char c : v) {
        // Compared as unsigned, since bytes from 0x80 up may be negative as plain char and UTF-8
        // letters would be lost. Trailing blanks are cut only after this filter, so "a \r\n" gives
        // "a".
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

void IniWriter::Line(std::string_view key, std::string_view value) {
    text_ += key;
    text_ += " = ";
    text_ += value;
    text_ += "\r\n";
}
