/*
 * Turns script text into calls. SplitLines cuts the text, and ParseCallLine reads a method name
 * and then hands the rest of the line to ParseArgument, one argument at a time. The helpers share
 * a position that only moves forward; after a success it stands just past the text consumed, which
 * is where the next step resumes. A helper reports failure by returning false with a message,
 * which ParseCallLine turns into a line of kind Error. Nothing is kept from one line to the next.
 */
#include "v8host_script.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/unicode.h"

namespace v8host {

namespace {

// Newline is not in the set, since SplitLines cuts at it. Bytes of non-ASCII UTF-8 characters
// never match, so such words stay whole.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one token's text part starting at `pos`: quoted (with escapes) or up to the next blank.
// `quoted` tells which form it was, so that "@..." in quotes stays literal.
bool ReadText(std::string_view line, std::size_t& pos, std::string& out, bool& quoted,
              std::string& error) {
    out.clear();
    // The position may be at the end of the line: a bare `s:` is valid and gives an empty text.
    quoted = pos < line.size() && line[pos] == '"';
    // In a bare word, backslashes and later quotes are ordinary characters, so s:C:\dir needs no
    // escaping.
    if (!quoted) {
        while (pos < line.size() && !IsBlank(line[pos])) out += line[pos++];
        return true;
    }
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            // A closing quote must end the argument: s:"a"b is an error and is not read as two
            // pieces.
            if (pos < line.size() && !IsBlank(line[pos])) {
                error = "text after a closing quote";
                return false;
            }
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so it is reported as a missing
        // closing quote.
        if (pos >= line.size()) break;
        switch (const char e = line[pos++]; e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                error = std::string("unknown escape \\") + e;
                return false;
        }
    }
    error = "missing closing quote";
    return false;
}

#if !defined(__cpp_lib_to_chars)
// A standard library without floating-point from_chars (GCC 10's): strtod in the C locale the
// program keeps, held to what from_chars accepts (no blanks, no hexadecimal, in range).
bool ParseNumber(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_of(" \t\n\r\f\vxX") != std::string_view::npos) return false;
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an old value must be
    // cleared first.
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    // Out of range is what overflows or underflows to zero; a subnormal number is read.
    const bool outOfRange = errno == ERANGE && (std::isinf(value) || value == 0);
    return !outOfRange && end == copy.c_str() + copy.size();
}
#endif

// Used for int32, and for double when the library has from_chars for it; otherwise the
// non-template overload above is preferred. from_chars rejects a leading plus, so one is removed
// first. The whole text must be consumed and in range: 12abc and 2147483648 both fail for an
// int32.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// `pos` must be at a non-blank character inside the line, as the caller ensures. `value` is
// meaningful only when the result is true.
bool ParseArgument(std::string_view line, std::size_t& pos, const std::filesystem::path& baseDir,
                   Value& value, std::string& error) {
    const std::size_t start = pos;
    // Only a dash standing alone means empty; -5 goes on to the check below and is reported as an
    // argument without a type.
    if (line[pos] == '-' && (pos + 1 == line.size() || IsBlank(line[pos + 1]))) {
        ++pos;
        value = Value::Empty();
        return true;
    }
    if (pos + 1 >= line.size() || line[pos + 1] != ':') {
        std::size_t end = start;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        error = "argument without a type: " + std::string(line.substr(start, end - start));
        return false;
    }
    const char kind = line[pos];
    pos += 2;
    std::string text;
    bool quoted = false;
    if (!ReadText(line, pos, text, quoted, error)) return false;

    switch (kind) {
        case 's':
        case 'a': {
            if (!quoted && !text.empty() && text.front() == '@') {
                // Built from UTF-16, so the library converts the name to the platform's own path
                // encoding.
                std::filesystem::path path(platform::FromUtf8(std::string_view(text).substr(1)));
                if (path.is_relative() && !baseDir.empty()) path = baseDir / path;
                std::string bytes;
                if (!ReadFileBytes(path, bytes)) {
                    error = "cannot read " + text.substr(1);
                    return false;
                }
                // Otherwise the mark would become the first character of the argument. The rest of
                // the file is kept as it is, a final newline included.
                if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
                text = std::move(bytes);
            }
            const std::u16string wide = platform::FromUtf8(text);
            value = kind == 's' ? Value::WStr(wide) : Value::Str(platform::ToAnsi(wide));
            return true;
        }
        case 'i': {
            int32_t n = 0;
            if (!ParseNumber(text, n)) {
                error = "not an int32: " + text;
                return false;
            }
            value = Value::Int32(n);
            return true;
        }
        case 'd': {
            double d = 0;
            if (!ParseNumber(text, d)) {
                error = "not a number: " + text;
                return false;
            }
            value = Value::Double(d);
            return true;
        }
        case 'b':
            // The match is exact, so True is refused. Quotes make no difference here or for
            // numbers: b:"true" is accepted.
            if (text == "true" || text == "false") {
                value = Value::Bool(text == "true");
                return true;
            }
            error = "not true or false: " + text;
            return false;
        default:
            error = std::string("unknown argument type ") + kind + ":";
            return false;
    }
}

}  // namespace

ParsedLine ParseCallLine(std::string_view line, const std::filesystem::path& baseDir) {
    ParsedLine parsed;
    std::size_t pos = 0;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    // Returned with the default kind, Skip.
    if (pos == line.size() || line[pos] == '#') return parsed;

    while (pos < line.size() && !IsBlank(line[pos])) parsed.method += line[pos++];
    // A method name alone is already a complete call with no arguments.
    parsed.kind = ParsedLine::Kind::Call;
    for (;;) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos == line.size()) break;
        Value value;
        std::string error;
        if (!ParseArgument(line, pos, baseDir, value, error)) {
            parsed.kind = ParsedLine::Kind::Error;
            // `args` holds the arguments read so far, so a failure after two good ones is reported
            // as argument 3.
            parsed.error = "argument " + std::to_string(parsed.args.size() + 1) + ": " + error;
            // An Error line carries no half-read arguments, though `method` stays set.
            parsed.args.clear();
            return parsed;
        }
        parsed.args.push_back(std::move(value));
    }
    return parsed;
}

std::vector<std::string> SplitLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> lines;
    // Blank lines are kept as empty strings, so an index still matches the line's place in the
    // script: "a\n\nb" gives three. A final newline adds no extra line.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed from the text.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes) {
    // Binary mode keeps the bytes exact, with no line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    // With an empty file this marks `content` as failed, not `in`, so the function still succeeds
    // with no bytes.
    content << in.rdbuf();
    if (in.bad()) return false;
    bytes = std::move(content).str();
    return true;
}

}  // namespace v8host
