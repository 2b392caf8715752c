/*
 * Turns Value trees into one-line JSON text and parses such text back by recursive descent. Write
 * walks the tree and appends to one shared string. Parser keeps a single cursor into the text:
 * each step moves it past what it has consumed, and a failing step records a message and returns
 * an empty optional that the callers pass up to Document, which adds the offset. Lookups that find
 * nothing return references to shared constants, so they can be chained without null checks.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json_quote.h"
#include "platform/unicode.h"

namespace tooljson {
namespace {

// Handed out by reference when a key or index is missing, so it must outlive every caller; a local
// value would leave them with a dangling reference.
const Value kNull;
const std::string kEmpty;

void WriteString(std::string& out, const std::string& s) {
    out += tooljson::JsonQuote(s);
}

// Recurses into arrays and objects, and puts the comma before every element but the first, so an
// empty container comes out as [] or {}.
void Write(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            out += "null";
            break;
        case Value::Kind::Bool:
            out += v.AsBool() ? "true" : "false";
            break;
        case Value::Kind::Number: {
            const double d = v.AsDouble();
            // AsInt is 0 when the whole part does not fit, so the comparison sorts the cases: 3.0
            // gives 3 and matches, while 2.5 gives 2 and 1e300 gives 0, which do not. Large
            // integers are written from the integer field and so keep digits that the double has
            // rounded away.
            if (std::isfinite(d) && static_cast<double>(v.AsInt()) == d) {
                out += std::to_string(v.AsInt());
            } else if (std::isfinite(d)) {
                // Seventeen significant digits read back as the same double. The longest result,
                // such as -1.7976931348623157e+308, has 24 characters and fits the buffer.
                char text[32];
                std::snprintf(text, sizeof text, "%.17g", d);
                out += text;
            } else {
                out += "null";  // JSON has no infinities
            }
            break;
        }
        case Value::Kind::String:
            WriteString(out, v.AsString());
            break;
        case Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : v.Items()) {
                if (!first) out += ',';
                first = false;
                Write(out, item);
            }
            out += ']';
            break;
        }
        case Value::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.Members()) {
                if (!first) out += ',';
                first = false;
                WriteString(out, key);
                out += ':';
                Write(out, item);
            }
            out += '}';
            break;
        }
    }
}

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Parses one value and then insists that only blanks follow it. For "1 2" the value ends at 1,
    // the blanks move the cursor to 2, and the error reads "text after the value at offset 2".
    std::optional<Value> Document(std::string* error) {
        SkipBlanks();
        auto v = ParseValue(0);
        if (v) {
            SkipBlanks();
            if (pos_ != text_.size()) v = Fail("text after the value");
        }
        // The offset is where the cursor stopped, which can be just past the offending character.
        // On success the caller's string is left untouched.
        if (!v && error) *error = error_ + " at offset " + std::to_string(pos_);
        return v;
    }

  private:
    // Deeper documents than this are refused rather than risking the stack.
    static constexpr int kMaxDepth = 200;

    // Keeps the first message only, so the innermost cause survives while the callers unwind.
    // ParseString returns another optional type, so it calls this just for the message and returns
    // its own nullopt.
    std::optional<Value> Fail(const char* what) {
        if (error_.empty()) error_ = what;
        return std::nullopt;
    }

    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Moves the cursor only on a match, so a false result lets the caller try something else at
    // the same place.
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // The substring is cut short at the end of the text, so a truncated word simply fails to
    // match. What follows the word is not looked at: in "truex" the x is left for the caller to
    // reject.
    bool TakeWord(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Chooses by the first character without consuming it; the container and string parsers take
    // their own opening character.
    std::optional<Value> ParseValue(int depth) {
        // The outermost value has depth 0 and each container adds one, so a value at depth 200
        // still passes and one at 201 is refused, even a plain number.
        if (depth > kMaxDepth) return Fail("nesting too deep");
        if (pos_ >= text_.size()) return Fail("value expected");
        const char c = text_[pos_];
        if (c == '{') return ParseObject(depth);
        if (c == '[') return ParseArray(depth);
        if (c == '"') {
            auto s = ParseString();
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        if (TakeWord("true")) return Value(true);
        if (TakeWord("false")) return Value(false);
        if (TakeWord("null")) return Value();
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
        return Fail("unexpected character");
    }

    // Checks the shape of the number by moving the cursor over it, and converts only once the
    // whole extent is known.
    std::optional<Value> ParseNumber() {
        const size_t start = pos_;
        Take('-');
        size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++digits;
        if (digits == 0) return Fail("digits expected");
        bool integral = true;
        if (Take('.')) {
            integral = false;
            size_t frac = 0;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++frac;
            if (frac == 0) return Fail("digits expected after the point");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!Take('+')) Take('-');
            size_t exp = 0;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++exp;
            if (exp == 0) return Fail("digits expected in the exponent");
        }
        // The C conversion functions need a terminated string, which a view into a longer text is
        // not.
        const std::string number(text_.substr(start, pos_ - start));
        // Eighteen digits always fit an int64_t, whose largest value has nineteen, so strtoll
        // cannot overflow here. Longer numbers and those with a point or an exponent go through
        // double; 1e3 still answers AsInt with 1000, because Value derives the integer from the
        // double.
        if (integral && digits <= 18)
            return Value(static_cast<int64_t>(std::strtoll(number.c_str(), nullptr, 10)));
        return Value(std::strtod(number.c_str(), nullptr));
    }

    // Shifts in four digits from the left, so "00e9" gives 0xE9. It sets no message, because the
    // two callers report different errors.
    std::optional<uint32_t> ParseHex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= uint32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= uint32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= uint32_t(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return v;
    }

    std::optional<std::string> ParseString() {
        Take('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) {
                Fail("unterminated string");
                return std::nullopt;
            }
            const char c = text_[pos_++];
            if (c == '"') return out;
            // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be
            // refused as control characters without the cast.
            if (static_cast<unsigned char>(c) < 0x20) {
                Fail("control character in a string");
                return std::nullopt;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                Fail("unterminated escape");
                return std::nullopt;
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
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
                case 'u': {
                    auto cp = ParseHex4();
                    if (!cp) {
                        Fail("bad \\u escape");
                        return std::nullopt;
                    }
                    // A surrogate pair names one character beyond the first plane.
                    if (*cp >= 0xD800 && *cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600. The second half must lie in DC00 to DFFF, or the
                        // subtraction would wrap.
                        pos_ += 2;
                        const auto low = ParseHex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            Fail("bad surrogate pair");
                            return std::nullopt;
                        }
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    platform::AppendUtf8(out, *cp);
                    break;
                }
                default:
                    Fail("unknown escape");
                    return std::nullopt;
            }
        }
    }

    std::optional<Value> ParseArray(int depth) {
        Take('[');
        Value array = Value::Array();
        SkipBlanks();
        // The empty array is settled before the loop, since inside it a value has to follow every
        // comma. "[1,]" therefore fails when ParseValue meets the bracket.
        if (Take(']')) return array;
        for (;;) {
            SkipBlanks();
            auto item = ParseValue(depth + 1);
            if (!item) return std::nullopt;
            array.Append(std::move(*item));
            SkipBlanks();
            if (Take(']')) return array;
            if (!Take(',')) return Fail("',' or ']' expected");
        }
    }

    std::optional<Value> ParseObject(int depth) {
        Take('{');
        Value object = Value::Object();
        SkipBlanks();
        if (Take('}')) return object;
        for (;;) {
            SkipBlanks();
            // ParseString ignores whether its opening quote was there, so the quote has to be
            // checked here.
            if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("key expected");
            auto key = ParseString();
            if (!key) return std::nullopt;
            SkipBlanks();
            if (!Take(':')) return Fail("':' expected");
            SkipBlanks();
            auto item = ParseValue(depth + 1);
            if (!item) return std::nullopt;
            // A repeated key overwrites the earlier value but keeps its place: {"a":1,"b":2,"a":3}
            // reads as a = 3, then b = 2.
            object.Set(std::move(*key), std::move(*item));
            SkipBlanks();
            if (Take('}')) return object;
            if (!Take(',')) return Fail("',' or '}' expected");
        }
    }

    // Only a view: the caller's text must stay alive while the parser runs.
    std::string_view text_;
    // Never passes text_.size(), which substr relies on, as it throws for a start beyond the end.
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

Value Value::Array() {
    Value v;
    v.kind_ = Kind::Array;
    return v;
}

Value Value::Object() {
    Value v;
    v.kind_ = Kind::Object;
    return v;
}

const std::string& Value::AsString() const {
    return kind_ == Kind::String ? string_ : kEmpty;
}

// The value must already be an array, because the kind is not changed here and both size and Write
// go by it. The returned reference holds until the next Append, which may move the elements.
Value& Value::Append(Value v) {
    items_.push_back(std::move(v));
    return items_.back();
}

// A linear search keeps the keys unique and in the order first set. Adding a new key may move the
// members and so invalidate references returned earlier.
Value& Value::Set(std::string key, Value v) {
    for (auto& [k, item] : members_) {
        if (k == key) {
            item = std::move(v);
            return item;
        }
    }
    members_.emplace_back(std::move(key), std::move(v));
    return members_.back().second;
}

// Unlike the operator below, this tells a missing key (nullptr) from a key whose value is null.
// The pointer is valid until the object is changed.
const Value* Value::Find(std::string_view key) const {
    for (const auto& [k, item] : members_) {
        if (k == key) return &item;
    }
    return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
    const Value* v = Find(key);
    return v ? *v : kNull;
}

// A negative int index arrives here as a huge size_t and so gives the null value as well.
const Value& Value::operator[](size_t index) const {
    return index < items_.size() ? items_[index] : kNull;
}

size_t Value::size() const {
    return kind_ == Kind::Array ? items_.size() : kind_ == Kind::Object ? members_.size() : 0;
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Null:
            return true;
        case Value::Kind::Bool:
            return a.bool_ == b.bool_;
        case Value::Kind::Number:
            // Both fields count: 9007199254740992 and 9007199254740993 round to the same double
            // and differ only as integers.
            return a.number_ == b.number_ && a.integer_ == b.integer_;
        case Value::Kind::String:
            return a.string_ == b.string_;
        case Value::Kind::Array:
            return a.items_ == b.items_;
        case Value::Kind::Object:
            // Members are compared in order, so the same keys set in a different order make
            // unequal objects.
            return a.members_ == b.members_;
    }
    return false;
}

std::string Serialize(const Value& value) {
    std::string out;
    Write(out, value);
    return out;
}

// The result owns copies of its strings, so the text may go away after the call.
std::optional<Value> Parse(std::string_view text, std::string* error) {
    return Parser(text).Document(error);
}

}  // namespace tooljson
