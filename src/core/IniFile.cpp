#include "core/IniFile.h"

namespace {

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

}  // namespace

const std::string* IniSection::Find(std::string_view key) const {
    auto it = first_.find(Fold(key));
    return it == first_.end() ? nullptr : &lines_[it->second].second;
}

void IniSection::Add(std::string key, std::string value) {
    first_.emplace(key, lines_.size());
    lines_.emplace_back(std::move(key), std::move(value));
}

IniDocument IniDocument::Parse(std::string_view bytes) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::string converted;
    std::string_view text;
    if (bytes.substr(0, kBom.size()) == kBom) {
        text = bytes.substr(kBom.size());
    } else {
        converted = Latin1ToUtf8(bytes);
        text = converted;
    }

    IniDocument doc;
    IniSection* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = TrimLeft(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;

        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            name = name.substr(0, name.find(']'));
            std::string folded = Fold(TrimRight(TrimLeft(name)));
            auto [it, isNew] = doc.first_.emplace(folded, doc.sections_.size());
            if (isNew) {
                doc.sections_.emplace_back();
                current = &doc.sections_.back();
            } else {
                current = nullptr;  // a repeated group: its lines are never looked up
            }
            continue;
        }
        if (!current) continue;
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
    return static_cast<int64_t>(negative ? 0 - n : n);
}

IniWriter::IniWriter() : text_("\xEF\xBB\xBF\r\n") {}

void IniWriter::Group(std::string_view name) {
    text_ += '[';
    text_ += name;
    text_ += "]\r\n";
}

void IniWriter::Value(std::string_view key, int64_t value) { Line(key, std::to_string(value)); }
void IniWriter::Value(std::string_view key, uint64_t value) { Line(key, std::to_string(value)); }

void IniWriter::Line(std::string_view key, const std::string& value) {
    text_ += key;
    text_ += " = ";
    text_ += value;
    text_ += "\r\n";
}
