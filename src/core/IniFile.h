// Reading and writing the INI text of the settings file: groups, "key = value" lines, CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// One group of a parsed file: its key lines in file order. Lookups ignore ASCII case.
class IniSection {
public:
    // The value of the first line with this key, or nullptr.
    const std::string* Find(std::string_view key) const;
    // Every key line in file order: (key folded to lower case, value).
    const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }

private:
    friend class IniDocument;
    void Add(std::string key, std::string value);
    std::vector<std::pair<std::string, std::string>> lines_;
    std::unordered_map<std::string, size_t> first_;  // folded key -> index in lines_
};

// A parsed INI text. Never fails: whatever cannot be read as a header or a key line is skipped.
//  - A UTF-8 byte-order mark is dropped; UTF-16 with its mark (FF FE or FE FF, Notepad's
//    "Unicode") is converted; text without a mark is UTF-8 when it is valid UTF-8, else 8-bit
//    text taken as Latin-1. The names the program looks up are ASCII and every value a number,
//    so the 8-bit guess only touches comments and unknown keys.
//  - Lines end at CR, LF or CR LF; leading blanks and tabs are ignored; ";" starts a comment.
//  - "[name]" starts a group; a header without "]" names the group by the rest of the line.
//  - "key = value": blanks around the key are dropped, the value keeps what follows its
//    leading blanks. Lines before the first header belong to no group.
//  - Of groups of the same name the first one counts, as a key is looked up only up to the
//    next header.
class IniDocument {
public:
    static IniDocument Parse(std::string_view bytes);
    // The first group of this name, or nullptr.
    const IniSection* Find(std::string_view group) const;

private:
    std::vector<IniSection> sections_;
    std::unordered_map<std::string, size_t> first_;  // folded name -> index in sections_
};

// An optional sign and the leading decimal digits; 0 when there are none. Digits beyond the
// 64-bit range wrap, as the caller keeps only the low-order bits of its field anyway.
int64_t IniParseInt(std::string_view value);

// Builds the text the program writes: BOM and an empty line, then "[group]" and "key = value"
// lines, each ending in CR LF, without blank lines between groups.
// A text value as the file holds it: control characters (line ends among them) cannot stand in
// a line, and trailing blanks are as invisible in an editor as leading ones, so both go.
std::string IniCleanText(std::string_view v);

class IniWriter {
public:
    IniWriter();
    void Group(std::string_view name);
    void Value(std::string_view key, int64_t value);
    void Value(std::string_view key, uint64_t value);
    // A text value as it is; the caller keeps line ends out of it (IniCleanText).
    void TextValue(std::string_view key, std::string_view value);
    const std::string& Text() const { return text_; }

private:
    void Line(std::string_view key, std::string_view value);
    std::string text_;
};
