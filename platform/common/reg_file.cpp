/*
 * Turns the bytes of a .reg file into a list of keys with their values, and answers lookups in it.
 * Document::Parse decodes the bytes to UTF-16, splits them into trimmed lines, checks the header
 * line and hands each section or value line to Parser, which edits the document's key list in
 * place. Parser remembers the key opened by the last section line, so values depend on the order
 * of lines, and deletions act only on what came before them. Lines that cannot be read are skipped
 * without an error. Key and value names compare without regard to case throughout.
 */
#include "common/reg_file.h"

#include <cstdint>

#include "common/text.h"
#include "platform/unicode.h"

namespace platform::regfile {
namespace {

using text::EqualsNoCase;
using text::Folded;

// Bytes starting with FF FE are joined in pairs, low byte first, and an odd last byte is dropped;
// everything else is taken as UTF-8. The casts to uint8_t matter where char is signed: without
// them a byte such as 0xE9 would sign-extend and overwrite the high half.
std::u16string Decode(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        std::u16string out;
        out.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                         (static_cast<uint8_t>(bytes[i + 1]) << 8));
        }
        return out;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return FromUtf8(bytes);
}

// Carriage return counts as space because SplitLines cuts at the line feed alone and leaves the
// rest of a CR LF pair to Trim.
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == 0xFEFF;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The views point into the caller's text, which must outlive them. Blank lines are kept as empty
// views, but a final line feed adds none.
std::vector<std::u16string_view> SplitLines(std::u16string_view all) {
    std::vector<std::u16string_view> lines;
    while (!all.empty()) {
        const size_t end = all.find(u'\n');
        lines.push_back(Trim(all.substr(0, end)));
        if (end == std::u16string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// "HKEY_CURRENT_USER\Software\X" -> root and "Software\X"; nullopt for roots we do not serve.
std::optional<std::pair<RegistryRoot, std::u16string>> SplitKeyName(std::u16string_view name) {
    const size_t slash = name.find(u'\\');
    const std::u16string_view root = name.substr(0, slash);
    // A root with no backslash gives an empty path, and trailing backslashes go, so that stored
    // paths have one form for Find and Exists to compare.
    std::u16string_view path = slash == std::u16string_view::npos ? u"" : name.substr(slash + 1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    RegistryRoot r;
    if (EqualsNoCase(root, u"HKEY_CURRENT_USER") || EqualsNoCase(root, u"HKCU")) {
        r = RegistryRoot::CurrentUser;
    } else if (EqualsNoCase(root, u"HKEY_LOCAL_MACHINE") || EqualsNoCase(root, u"HKLM")) {
        r = RegistryRoot::LocalMachine;
    } else {
        return std::nullopt;
    }
    return std::make_pair(r, std::u16string(path));
}

// Reads a quoted string starting at s[pos] == '"'; on success moves pos past the closing quote.
// regedit knows two escapes, \\ and \"; any other backslash stays as written.
std::optional<std::u16string> ReadQuoted(std::u16string_view s, size_t& pos) {
    std::u16string out;
    // pos moves only when the closing quote is found; an unterminated string leaves it as it was.
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u'"') {
            pos = i + 1;
            return out;
        }
        // In C:\\dir\t the doubled backslash becomes one and \t stays as two characters, giving
        // C:\dir\t.
        if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
            out += s[++i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::optional<uint32_t> ParseDword(std::u16string_view digits) {
    // Eight hex digits fill 32 bits, so a longer run is refused rather than losing its top digits.
    // "1f" gives (1 << 4) | 15 = 31.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char16_t c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

// Reads pairs of hex digits with any number of commas or blanks between them: "41,00" gives two
// bytes. The digits of a pair must be adjacent, so "4,1" fails the whole list. An empty list is a
// success with no bytes.
std::optional<std::string> ParseHexBytes(std::u16string_view list) {
    std::string bytes;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (IsSpace(list[i]) || list[i] == u',')) ++i;
        if (i >= list.size()) break;
        const int hi = HexDigit(list[i]);
        const int lo = i + 1 < list.size() ? HexDigit(list[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += static_cast<char>((hi << 4) | lo);
        i += 2;
    }
    return bytes;
}

// hex(2) (REG_EXPAND_SZ) and hex(1) (REG_SZ) hold UTF-16LE text ending in NUL; hex(4) is a
// little-endian REG_DWORD. These read as the real registry reads them; other kinds are Other.
void DecodeHex(std::u16string_view type, std::u16string_view list, RegistryValue& value) {
    // Set before the parse so that a malformed list still leaves a value of kind Other, which the
    // caller stores.
    value.kind = RegistryValue::Kind::Other;
    const auto bytes = ParseHexBytes(list);
    if (!bytes) return;
    if (type == u"1" || type == u"2") {
        // The bytes 41,00,00,00 make the units 'A' and NUL; the trailing NULs are then stripped
        // and "A" remains. An odd last byte is ignored.
        std::u16string t;
        for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
            t += static_cast<char16_t>(static_cast<uint8_t>((*bytes)[i]) |
                                       (static_cast<uint8_t>((*bytes)[i + 1]) << 8));
        }
        while (!t.empty() && t.back() == 0) t.pop_back();
        value.kind = RegistryValue::Kind::Text;
        value.text = std::move(t);
    } else if (type == u"4" && bytes->size() == 4) {
        uint32_t n = 0;
        // Runs from the last byte down so that the first ends up lowest: 01,02,00,00 gives 0x0201,
        // or 513.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>((*bytes)[i]);
        value.kind = RegistryValue::Kind::Number;
        value.number = n;
    }
}

// Applies section and value lines, in file order, to a key list it does not own; the list must
// outlive the parser.
class Parser {
  public:
    explicit Parser(std::vector<Key>& keys) : keys_(keys) {}

    void Section(std::u16string_view line) {
        // Cleared first, so that values under an unreadable, unserved or deleted section are
        // dropped instead of landing in the previous key.
        current_ = -1;
        // The last bracket closes the name, so a key name may itself contain ']'. The line must
        // start with '[', as Parse ensures, which keeps close - 1 from wrapping.
        const size_t close = line.rfind(u']');
        if (close == std::u16string_view::npos) return;
        std::u16string_view name = Trim(line.substr(1, close - 1));
        const bool remove = !name.empty() && name.front() == u'-';
        if (remove) name.remove_prefix(1);
        const auto split = SplitKeyName(name);
        if (!split) return;
        const auto& [root, path] = *split;
        if (remove) {
            DeleteTree(root, path);
            return;
        }
        // A key that appears again is reopened: its new values merge into the first entry, which
        // keeps its spelling and place.
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i].root == root && EqualsNoCase(keys_[i].path, path)) {
                current_ = static_cast<long>(i);
                return;
            }
        }
        keys_.push_back(Key{root, path, {}});
        current_ = static_cast<long>(keys_.size() - 1);
    }

    // `line` is the value line with any continuation lines already joined.
    void Value(std::u16string_view line) {
        if (current_ < 0) return;
        size_t pos = 0;
        std::u16string name;
        // '@' stands for the key's default value, stored under an empty name.
        if (line.starts_with(u'@')) {
            pos = 1;
        } else if (line.starts_with(u'"')) {
            auto quoted = ReadQuoted(line, pos);
            if (!quoted) return;
            name = std::move(*quoted);
        } else {
            return;
        }
        std::u16string_view rest = Trim(line.substr(pos));
        if (!rest.starts_with(u'=')) return;
        rest = Trim(rest.substr(1));

        // An unquoted minus deletes the value; a quoted "-" is ordinary text and goes on below.
        if (rest == u"-") {
            auto& values = keys_[current_].values;
            std::erase_if(values, [&](const auto& v) { return EqualsNoCase(v.name, name); });
            return;
        }
        RegistryValue value;
        value.name = name;
        if (rest.starts_with(u'"')) {
            size_t p = 0;
            auto quoted = ReadQuoted(rest, p);
            // Returning before Set leaves any earlier value of the same name untouched.
            if (!quoted) return;
            value.kind = RegistryValue::Kind::Text;
            value.text = std::move(*quoted);
        } else if (StartsWithNoCase(rest, u"dword:")) {
            const auto number = ParseDword(Trim(rest.substr(6)));
            if (!number) return;
            value.kind = RegistryValue::Kind::Number;
            value.number = *number;
        } else if (StartsWithNoCase(rest, u"hex(")) {
            // In "hex(2):41,00" the type is "2", taken from offset 4 up to the parenthesis, and
            // the list starts after the colon.
            const size_t close = rest.find(u"):");
            if (close == std::u16string_view::npos) return;
            DecodeHex(rest.substr(4, close - 4), rest.substr(close + 2), value);
        } else {
            value.kind = RegistryValue::Kind::Other;  // hex: (REG_BINARY) and anything unknown
        }
        Set(std::move(value));
    }

  private:
    void Set(RegistryValue value) {
        auto& values = keys_[current_].values;
        for (auto& v : values) {
            if (EqualsNoCase(v.name, value.name)) {
                value.name = v.name;  // an overwritten value keeps its first spelling
                v = std::move(value);
                return;
            }
        }
        values.push_back(std::move(value));
    }

    void DeleteTree(RegistryRoot root, const std::u16string& path) {
        const std::u16string folded = Folded(path);
        // The added backslash limits the match to real descendants: deleting Software\X takes
        // Software\X\Y but leaves Software\Xy. An empty path clears every key of the root.
        const std::u16string below = folded.empty() ? folded : folded + u'\\';
        // Erasing shifts the positions in keys_, so current_ must not refer to a key at this
        // point; Section has already set it to -1.
        std::erase_if(keys_, [&](const Key& k) {
            if (k.root != root) return false;
            const std::u16string f = Folded(k.path);
            return folded.empty() || f == folded || f.starts_with(below);
        });
    }

    std::vector<Key>& keys_;
    // An index, not a pointer, since push_back may move the keys; -1 means no key is open.
    long current_ = -1;
};

}  // namespace

Document Document::Parse(std::string_view bytes) {
    Document doc;
    // The lines are views into this string, so it has to stay alive and unchanged until the loop
    // ends.
    const std::u16string all = Decode(bytes);
    const auto lines = SplitLines(all);
    size_t i = 0;
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i == lines.size()) return doc;
    // The header must be the first line that is not blank and match exactly, case included;
    // otherwise the document stays empty.
    if (lines[i] != u"Windows Registry Editor Version 5.00" && lines[i] != u"REGEDIT4") return doc;
    Parser parser(doc.keys_);
    for (++i; i < lines.size(); ++i) {
        const std::u16string_view line = lines[i];
        if (line.empty() || line.starts_with(u';')) continue;
        if (line.starts_with(u'[')) {
            parser.Section(line);
            continue;
        }
        std::u16string joined(line);
        // A trailing backslash is dropped and the next trimmed line appended, so "hex:01,\"
        // followed by "02" becomes "hex:01,02". Advancing i here keeps the outer loop from reading
        // the joined lines again. On the last line the backslash stays.
        while (joined.ends_with(u'\\') && i + 1 < lines.size()) {
            joined.pop_back();
            joined += lines[++i];
        }
        parser.Value(joined);
    }
    return doc;
}

// The pointer refers into keys_ and lasts only as long as the document keeps that list unchanged.
const Key* Document::Find(RegistryRoot root, std::u16string_view path) const {
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    for (const auto& k : keys_) {
        if (k.root == root && EqualsNoCase(k.path, path)) return &k;
    }
    return nullptr;
}

// With only Software\X written, "Software" exists but "Soft" does not, because the prefix is
// compared with a backslash added. An empty path exists when the root has at least one key.
bool Document::Exists(RegistryRoot root, std::u16string_view path) const {
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    const std::u16string folded = Folded(path);
    for (const auto& k : keys_) {
        if (k.root != root) continue;
        const std::u16string f = Folded(k.path);
        if (folded.empty() || f == folded || f.starts_with(folded + u'\\')) return true;
    }
    return false;
}

}  // namespace platform::regfile
