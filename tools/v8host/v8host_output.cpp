/*
 * Builds v8host's printed text by appending to strings. For a call, CallJson assembles one line
 * from ValueJson and ErrorJson, and the variable text in it goes through JsonQuote, which does the
 * escaping. The JSON functions depend only on their arguments and can be used in any order.
 * DescribeText is different: it takes a live session, and fetching the properties calls into the
 * add-in, so the session must already have its object.
 */
#include "v8host_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "platform/unicode.h"

namespace v8host {

namespace {

void AppendEscape(std::string& out, unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit & 0xFFFFu);
    out += buffer;
}

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Writes the shortest decimal form that reads back as the same double, so 0.1 prints as 0.1 and
// not as a long expansion.
void AppendNumber(std::string& out, double value) {
    // Inside, NaN is tested before the sign: `value > 0` is false for NaN, which would otherwise
    // print as -inf.
    if (!std::isfinite(value)) {
        // JSON has no such numbers: say it in words.
        out += std::isnan(value) ? "\"nan\"" : (value > 0 ? "\"inf\"" : "\"-inf\"");
        return;
    }
    char buffer[64];
#if defined(__cpp_lib_to_chars)
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // On an error the range is empty and nothing is appended.
    out.append(buffer, ec == std::errc() ? end : buffer);
#else
    // A standard library without floating-point to_chars (GCC 10's): as to_chars writes it, the
    // fewest significant digits that read back as the same number, in fixed or exponent form,
    // whichever is shorter (fixed on a tie).
    int digits = 1;
    // Tries 1, 2, 3... significant digits until the text reads back equal: 0.1 stops at one digit,
    // 1.5 at two. Seventeen digits are enough for a double, so the loop ends there without a test.
    for (; digits < 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    // strtol takes the sign and leading zeros of the exponent, so "5e-01" gives -1.
    const long exponent = std::strtol(std::strchr(buffer, 'e') + 1, nullptr, 10);
    char fixed[400];
    // The decimals needed to show the same digits in fixed form: 1.5 has two digits and exponent
    // 0, so one decimal; 1e22 would give -22, which is raised to 0.
    std::snprintf(fixed, sizeof fixed, "%.*f",
                  static_cast<int>(std::max(0L, digits - 1 - exponent)), value);
    // 10000 and 1e+04 are both five characters, so the fixed form stays; 100000 is longer than
    // 1e+05 and becomes the exponent form.
    out += std::strlen(fixed) <= std::strlen(buffer) ? fixed : buffer;
#endif
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xAF could be negative and
        // index before the start of kDigits.
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

// Copies the text in runs: units needing no escape are only passed over, and a run is converted to
// UTF-8 when an escape or the end is reached. For a"b the run a is flushed, the escaped quote
// follows, and b goes out with the last flush.
std::string JsonQuote(std::u16string_view text) {
    std::string out = "\"";
    std::size_t runStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > runStart) out += platform::ToUtf8(text.substr(runStart, end - runStart));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Both halves must stay in one run, since converted apart they would be two lone
        // surrogates.
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            ++i;  // a proper pair stays in the run
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
            case u'"':
                escape = "\\\"";
                break;
            case u'\\':
                escape = "\\\\";
                break;
            case u'\b':
                escape = "\\b";
                break;
            case u'\f':
                escape = "\\f";
                break;
            case u'\n':
                escape = "\\n";
                break;
            case u'\r':
                escape = "\\r";
                break;
            case u'\t':
                escape = "\\t";
                break;
            default:
                break;
        }
        const bool control = c < 0x20;
        const bool loneSurrogate = IsHigh(c) || IsLow(c);
        if (escape == nullptr && !control && !loneSurrogate) continue;
        flush(i);
        if (escape != nullptr) {
            out += escape;
        } else {
            AppendEscape(out, c);
        }
        runStart = i + 1;
    }
    flush(text.size());
    out += '"';
    return out;
}

// Goes through UTF-16 so that both kinds of text share one set of escaping rules.
std::string JsonQuoteUtf8(std::string_view text) {
    return JsonQuote(platform::FromUtf8(text));
}

// The type name always comes first; what follows depends on it. Empty and Interface have nothing
// more, and a date is printed as its plain number.
std::string ValueJson(const Value& value) {
    std::string out = "{\"type\":\"";
    out += TypeName(value.type);
    out += '"';
    switch (value.type) {
        case ValueType::Empty:
        case ValueType::Interface:
            break;
        case ValueType::Int16:
        case ValueType::Int32:
        case ValueType::UInt8:
        case ValueType::Error:
            out += ",\"value\":" + std::to_string(value.integer);
            break;
        case ValueType::Float:
        case ValueType::Double:
        case ValueType::Date:
            out += ",\"value\":";
            AppendNumber(out, value.number);
            break;
        case ValueType::Bool:
            out += value.boolean ? ",\"value\":true" : ",\"value\":false";
            break;
        case ValueType::WStr:
            out += ",\"value\":" + JsonQuote(value.wstr);
            break;
        case ValueType::Str:
            out += ",\"value\":" + JsonQuote(platform::FromAnsi(value.bytes));
            break;
        case ValueType::Blob:
            out += ",\"value\":\"" + Hex(value.bytes) + '"';
            break;
        case ValueType::Other:
            // Uses the key "vt" in place of "value", so a reader cannot take the number for the
            // content.
            out += ",\"vt\":" + std::to_string(value.vt);
            break;
    }
    out += '}';
    return out;
}

std::string ErrorJson(const AddErrorRecord& error) {
    return "{\"wcode\":" + std::to_string(error.wcode) + ",\"source\":" + JsonQuote(error.source) +
           ",\"descr\":" + JsonQuote(error.descr) + ",\"scode\":" + std::to_string(error.scode) +
           '}';
}

std::string CallJson(std::string_view methodUtf8, const CallResult& result) {
    std::string out = "{\"method\":" + JsonQuoteUtf8(methodUtf8);
    // A refused call never reached the add-in, so number, ok, ret and params are left out.
    if (!result.called) {
        out += ",\"error\":" + JsonQuoteUtf8(result.hostError) + '}';
        return out;
    }
    out += ",\"number\":" + std::to_string(result.method);
    out += result.ok ? ",\"ok\":true" : ",\"ok\":false";
    // Written for procedures too; Invoke then leaves `ret` at its default.
    out += ",\"ret\":" + ValueJson(result.ret);
    out += ",\"params\":[";
    for (std::size_t i = 0; i < result.params.size(); ++i) {
        if (i != 0) out += ',';
        out += ValueJson(result.params[i]);
    }
    out += "],\"errors\":[";
    for (std::size_t i = 0; i < result.errors.size(); ++i) {
        if (i != 0) out += ',';
        out += ErrorJson(result.errors[i]);
    }
    out += ']';
    // "errors" is printed even when empty, as [], but "problems" appears only when there is
    // something to report.
    if (!result.problems.empty()) {
        out += ",\"problems\":[";
        for (std::size_t i = 0; i < result.problems.size(); ++i) {
            if (i != 0) out += ',';
            out += JsonQuoteUtf8(result.problems[i]);
        }
        out += ']';
    }
    out += '}';
    return out;
}

std::string LineErrorJson(std::size_t lineNumber, std::string_view errorUtf8) {
    return "{\"line\":" + std::to_string(lineNumber) + ",\"error\":" + JsonQuoteUtf8(errorUtf8) +
           '}';
}

std::string DescribeText(HostSession& session) {
    using platform::ToUtf8;
    std::string out;
    out += "class names: " + ToUtf8(session.ClassNamesText()) + '\n';
    out += "class: " + ToUtf8(session.ClassName()) + '\n';
    out += "extension: " + ToUtf8(session.ExtensionName()) + '\n';
    out += "info: " + std::to_string(session.Info()) + '\n';

    const std::vector<PropInfo> props = session.Props();
    out += "properties: " + std::to_string(props.size()) + '\n';
    for (const PropInfo& p : props) {
        out += "  " + std::to_string(p.number) + "  " + ToUtf8(p.name) + " / " +
               ToUtf8(p.russianName) + "  " + (p.readable ? "readable" : "not readable") + ", " +
               (p.writable ? "writable" : "not writable") + '\n';
    }

    const std::vector<MethodInfo>& methods = session.Methods();
    out += "methods: " + std::to_string(methods.size()) + '\n';
    for (const MethodInfo& m : methods) {
        out += "  " + std::to_string(m.number) + "  " + ToUtf8(m.name) + " / " +
               ToUtf8(m.russianName) + "  params " + std::to_string(m.params) + ", " +
               (m.hasRetVal ? "returns a value" : "no return value") + '\n';
    }
    // Read last, because Props() above takes names from the add-in and can itself add problems.
    for (const std::string& problem : session.Problems()) out += "problem: " + problem + '\n';
    return out;
}

}  // namespace v8host
