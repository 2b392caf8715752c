// JSON output: escaping, values, calls.
#include <gtest/gtest.h>

#include <limits>

#include "v8host_output.h"

namespace {

using v8host::JsonQuote;
using v8host::Value;
using v8host::ValueJson;

TEST(V8HostJson, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(JsonQuote(u""), "\"\"");
    EXPECT_EQ(JsonQuote(u"plain"), "\"plain\"");
    EXPECT_EQ(JsonQuote(u"a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
    EXPECT_EQ(JsonQuote(u"\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
    // The length 4 is given explicitly because the text contains a zero, at which a plain literal
    // would end.
    EXPECT_EQ(JsonQuote(std::u16string(u"\x01\x1f\0x", 4)), "\"\\u0001\\u001f\\u0000x\"");
    EXPECT_EQ(JsonQuote(u"\x7f"), "\"\x7f\"");
}

TEST(V8HostJson, WritesUtf8AndKeepsLoneSurrogatesAsEscapes) {
    EXPECT_EQ(JsonQuote(u"Эхо"), "\"\xD0\xAD\xD1\x85\xD0\xBE\"");
    // The surrogate pair is joined into one character of four UTF-8 bytes. A half without its
    // partner has no valid UTF-8 form, so the cases below expect an escape that keeps its value.
    EXPECT_EQ(JsonQuote(u"\U0001F600"), "\"\xF0\x9F\x98\x80\"");
    EXPECT_EQ(JsonQuote(u"a\xD800z"), "\"a\\ud800z\"");
    EXPECT_EQ(JsonQuote(u"\xDC00"), "\"\\udc00\"");
    EXPECT_EQ(JsonQuote(u"\xD83D"), "\"\\ud83d\"");
    EXPECT_EQ(v8host::JsonQuoteUtf8("ок \"x\""), "\"ок \\\"x\\\"\"");
}

// The type is written beside each value, so numbers that look alike, such as int and int16, stay
// distinguishable.
TEST(V8HostJson, Values) {
    EXPECT_EQ(ValueJson(Value::Empty()), R"({"type":"empty"})");
    EXPECT_EQ(ValueJson(Value::Int32(-12)), R"({"type":"int","value":-12})");
    EXPECT_EQ(ValueJson(Value::Int16(7)), R"({"type":"int16","value":7})");
    EXPECT_EQ(ValueJson(Value::UInt8(255)), R"({"type":"uint8","value":255})");
    EXPECT_EQ(ValueJson(Value::Error(-2147467259)), R"({"type":"error","value":-2147467259})");
    EXPECT_EQ(ValueJson(Value::Double(1.5)), R"({"type":"double","value":1.5})");
    // 0.1 has no exact binary form. The output is the short text that reads back as the same
    // double, not the long decimal expansion.
    EXPECT_EQ(ValueJson(Value::Double(0.1)), R"({"type":"double","value":0.1})");
    EXPECT_EQ(ValueJson(Value::Float(0.25f)), R"({"type":"float","value":0.25})");
    EXPECT_EQ(ValueJson(Value::Date(45291.5)), R"({"type":"date","value":45291.5})");
    // JSON has no literal for NaN, so it is written as a string.
    EXPECT_EQ(ValueJson(Value::Double(std::numeric_limits<double>::quiet_NaN())),
              R"({"type":"double","value":"nan"})");
    EXPECT_EQ(ValueJson(Value::Bool(true)), R"({"type":"bool","value":true})");
    EXPECT_EQ(ValueJson(Value::Bool(false)), R"({"type":"bool","value":false})");
    EXPECT_EQ(ValueJson(Value::WStr(u"a\"b")), R"({"type":"wstr","value":"a\"b"})");
    // 8-bit text is shown converted from the ANSI code page (Windows-1251 here).
    EXPECT_EQ(ValueJson(Value::Str("\xCF\xF0\xE8\xE2\xE5\xF2")),
              R"({"type":"str","value":"Привет"})");
    // Bytes become two lower-case hex digits each, with leading zeros kept: 00, 0f, ff give
    // 000fff.
    EXPECT_EQ(ValueJson(Value::Blob(std::string("\x00\x0f\xff", 3))),
              R"({"type":"blob","value":"000fff"})");
    // An interface is written without its pointer.
    EXPECT_EQ(ValueJson(Value::Interface(nullptr)), R"({"type":"interface"})");
}

// Whole strings are compared, so the order of the keys is part of what is tested.
TEST(V8HostJson, Calls) {
    v8host::CallResult r;
    r.called = true;
    // The call was made but returned false. The return value, parameters and errors are still
    // written in that case.
    r.ok = false;
    r.method = 3;
    r.ret = Value::WStr(u"x");
    r.params = {Value::Int32(1), Value::Empty()};
    r.errors = {{1006, u"Драйвер", u"нет \"связи\"", -2147467259L}};
    EXPECT_EQ(v8host::CallJson("Подключить", r),
              R"({"method":"Подключить","number":3,"ok":false,"ret":{"type":"wstr","value":"x"},)"
              R"("params":[{"type":"int","value":1},{"type":"empty"}],)"
              R"("errors":[{"wcode":1006,"source":"Драйвер","descr":"нет \"связи\"",)"
              R"("scode":-2147467259}]})");

    // Empty params and errors stay as [], but the problems key appears only once there is
    // something in it, as the two expected texts show.
    r.problems = {"ret: text not 0-terminated at its length"};
    r.errors.clear();
    r.params.clear();
    EXPECT_EQ(
        v8host::CallJson("M", r),
        R"({"method":"M","number":3,"ok":false,"ret":{"type":"wstr","value":"x"},)"
        R"("params":[],"errors":[],"problems":["ret: text not 0-terminated at its length"]})");

    v8host::CallResult unknown;
    // With a host error the output shrinks to the method and the error, since there is no call
    // result to report.
    unknown.hostError = "unknown method";
    EXPECT_EQ(v8host::CallJson("X", unknown), R"({"method":"X","error":"unknown method"})");
    EXPECT_EQ(v8host::LineErrorJson(4, "argument 1: bad"),
              R"({"line":4,"error":"argument 1: bad"})");
}

}  // namespace
