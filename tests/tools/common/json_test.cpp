// The JSON model the tools write their documents in and the tests read them back with.
#include "json.h"

#include <gtest/gtest.h>

namespace {

using tooljson::Parse;
using tooljson::Serialize;
using tooljson::Value;

struct RoundTrip {
    const char* text;       // what is parsed
    const char* canonical;  // what it serializes to
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, ParsesAndWritesBack) {
    std::string error;
    const auto v = Parse(GetParam().text, &error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(Serialize(*v), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(Documents, JsonRoundTrip,
                         ::testing::Values(RoundTrip{"null", "null"}, RoundTrip{" true ", "true"},
                                           RoundTrip{"false", "false"}, RoundTrip{"0", "0"},
                                           RoundTrip{"-42", "-42"},
                                           RoundTrip{"4294967295", "4294967295"},
                                           RoundTrip{"1.5", "1.5"}, RoundTrip{"1e3", "1000"},
                                           RoundTrip{R"("a\"b\\c\n")", R"("a\"b\\c\n")"},
                                           RoundTrip{R"("\u0041\u00e9")", "\"A\xC3\xA9\""},
                                           RoundTrip{R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
                                           RoundTrip{R"("\u0001")", R"("\u0001")"},
                                           RoundTrip{"[ ]", "[]"}, RoundTrip{"{ }", "{}"},
                                           RoundTrip{R"({"b":1, "a":[1,2,{"c":null}]})",
                                                     R"({"b":1,"a":[1,2,{"c":null}]})"}));

class JsonRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(JsonRejects, WithAReason) {
    std::string error;
    EXPECT_FALSE(Parse(GetParam(), &error));
    // A refusal without a reason fails too, since the round-trip test prints this text.
    EXPECT_NE(error, "");
}

// "[1] 2" holds a complete document with more text after it, and the tab case has a real tab
// character inside the string, which JSON allows only as an escape.
INSTANTIATE_TEST_SUITE_P(Broken, JsonRejects,
                         ::testing::Values("", "nul", "[1,]", "{\"a\"}", "{\"a\":1,}", "[1 2]",
                                           "\"open", "\"bad \\q\"", "01x", "-", "1.", "1e", "[1] 2",
                                           "\"tab\there\"", "{1:2}"));

// A missing key, an index past the end or the wrong kind gives null, 0 or an empty string, so
// lookups can be chained without checks. The size counts the members n, s and a.
TEST(JsonValue, AccessorsGiveDefaultsForOtherKinds) {
    const auto v = Parse(R"({"n":7,"s":"x","a":[true]})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["n"].AsInt(), 7);
    EXPECT_EQ((*v)["s"].AsString(), "x");
    EXPECT_TRUE((*v)["a"][0].AsBool());
    EXPECT_TRUE((*v)["missing"].IsNull());
    EXPECT_TRUE((*v)["a"][5].IsNull());
    EXPECT_EQ((*v)["s"].AsInt(), 0);
    EXPECT_EQ((*v)["n"].AsString(), "");
    EXPECT_EQ(v->size(), 3u);
}

// Setting a again changes its value but keeps its place ahead of b.
TEST(JsonValue, SetReplacesInPlace) {
    Value o = Value::Object();
    o.Set("a", 1);
    o.Set("b", 2);
    o.Set("a", 3);
    EXPECT_EQ(Serialize(o), R"({"a":3,"b":2})");
}

// The brackets balance, so depth is the only ground for refusing this text.
TEST(JsonValue, DeepNestingIsRefused) {
    const std::string deep(1000, '[');
    EXPECT_FALSE(Parse(deep + std::string(1000, ']')));
}

}  // namespace
