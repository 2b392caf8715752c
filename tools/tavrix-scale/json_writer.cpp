#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace tavrixscale {

JsonValue JsonValue::Object() {
    JsonValue v;
    v.kind_ = Kind::Object;
    return v;
}

JsonValue JsonValue::Array() {
    JsonValue v;
    v.kind_ = Kind::Array;
    return v;
}

JsonValue& JsonValue::Set(std::string_view key, JsonValue value) {
    for (auto& member : members_) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
}

JsonValue& JsonValue::Append(JsonValue value) {
    items_.push_back(std::move(value));
    return *this;
}

std::string JsonValue::Serialize() const {
    std::string out;
    Write(out);
    return out;
}

void JsonValue::Write(std::string& out) const {
    switch (kind_) {
        case Kind::Null:
            out += "null";
            return;
        case Kind::Bool:
            out += integer_ ? "true" : "false";
            return;
        case Kind::Integer:
            out += std::to_string(integer_);
            return;
        case Kind::Real: {
            if (!std::isfinite(real_)) {
                out += "null";
                return;
            }
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.3f", real_);
            out += buffer;
            return;
        }
        case Kind::Text:
            out += JsonQuote(text_);
            return;
        case Kind::Array: {
            out += '[';
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ',';
                items_[i].Write(out);
            }
            out += ']';
            return;
        }
        case Kind::Object: {
            out += '{';
            for (size_t i = 0; i < members_.size(); ++i) {
                if (i) out += ',';
                out += JsonQuote(members_[i].first);
                out += ':';
                members_[i].second.Write(out);
            }
            out += '}';
            return;
        }
    }
}

std::string JsonQuote(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tavrixscale
