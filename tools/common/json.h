// A small JSON document model: what the tools write (the simulator's start-up lines and dumps,
// tavrix-scale's --json documents) and what their tests read back. Objects keep their keys in
// the order they were set, so that a document reads in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tooljson {

class Value {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Bool), bool_(b) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T n) : kind_(Kind::Number), number_(static_cast<double>(n)), integer_(int64_t(n)) {}
    Value(double d) : kind_(Kind::Number), number_(d), integer_(Truncate(d)) {}
    Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
    Value(const char* s) : kind_(Kind::String), string_(s ? s : "") {}
    Value(std::string_view s) : kind_(Kind::String), string_(s) {}

    static Value Array();
    static Value Object();

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsObject() const { return kind_ == Kind::Object; }

    // The value as that kind; a default (false, 0, "") when it is of another kind.
    bool AsBool() const { return kind_ == Kind::Bool && bool_; }
    int64_t AsInt() const { return kind_ == Kind::Number ? integer_ : 0; }
    double AsDouble() const { return kind_ == Kind::Number ? number_ : 0.0; }
    const std::string& AsString() const;

    // Arrays.
    Value& Append(Value v);
    const std::vector<Value>& Items() const { return items_; }

    // Objects. Set replaces the value of a key that is already there, in its place.
    Value& Set(std::string key, Value v);
    const Value* Find(std::string_view key) const;
    const std::vector<std::pair<std::string, Value>>& Members() const { return members_; }

    // Elements of an array or members of an object; a null value when there is none.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    const Value& operator[](size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
    size_t size() const;

    friend bool operator==(const Value& a, const Value& b);

  private:
    // The whole part where an int64_t holds it, else 0.
    static int64_t Truncate(double d) {
        return d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
    }

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    int64_t integer_ = 0;
    std::string string_;
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
};

// One line, no blanks between tokens. Numbers that hold whole values are written as integers.
std::string Serialize(const Value& value);

// The document in `text`: one value with nothing but white space around it. nullopt on a
// syntax error, with its place and kind in `error`.
std::optional<Value> Parse(std::string_view text, std::string* error = nullptr);

}  // namespace tooljson
