/*
 * Builds a JSON document as a tree of values and writes it in one recursive pass. Each value
 * carries a kind that decides which of its stores Write reads; containers own their children by
 * value. Nothing is formatted until Serialize, which passes one string down the tree for every
 * level to append to.
 */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

#include "json_quote.h"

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
    // The linear search keeps keys unique and lets a replaced member hold its place. The kind is
    // not changed here, so members are written only for a value made with Object().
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
            // A bool is kept in integer_ as 0 or 1.
            out += integer_ ? "true" : "false";
            return;
        case Kind::Integer:
            out += std::to_string(integer_);
            return;
        case Kind::Real: {
            // JSON has no form for NaN or infinity.
            if (!std::isfinite(real_)) {
                out += "null";
                return;
            }
            char buffer[32];
            // Three decimals are always written: 2.5 becomes 2.500.
            std::snprintf(buffer, sizeof buffer, "%.3f", real_);
            out += buffer;
            return;
        }
        case Kind::Text:
            out += tooljson::JsonQuote(text_);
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
                out += tooljson::JsonQuote(members_[i].first);
                out += ':';
                members_[i].second.Write(out);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace tavrixscale
