// The tool's machine-readable output: a JSON value built up by a command and written as one
// document. Texts are UTF-8; objects keep their keys in the order they were added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrixscale {

class JsonValue {
  public:
    JsonValue() = default;  // null
    JsonValue(bool b) : kind_(Kind::Bool), integer_(b ? 1 : 0) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    JsonValue(T v) : kind_(Kind::Integer), integer_(static_cast<int64_t>(v)) {}
    JsonValue(double v) : kind_(Kind::Real), real_(v) {}
    JsonValue(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
    JsonValue(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}

    static JsonValue Object();
    static JsonValue Array();

    // Objects: adds (or replaces in its place) a member. Arrays: appends an element.
    JsonValue& Set(std::string_view key, JsonValue value);
    JsonValue& Append(JsonValue value);

    std::string Serialize() const;

  private:
    enum class Kind { Null, Bool, Integer, Real, Text, Array, Object };
    void Write(std::string& out) const;

    Kind kind_ = Kind::Null;
    int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace tavrixscale
