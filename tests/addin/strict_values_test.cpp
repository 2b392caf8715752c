// The strict readers of the current equipment interface: what is a number of each kind, and
// what is refused rather than read as 0.
#include "strict_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/unicode.h"

namespace {

struct WholeCase {
    std::u16string text;
    // An empty optional means the text must be refused, which keeps a refusal distinct from a real
    // 0.
    std::optional<int64_t> value;
};

TEST(StrictValues, WholeNumbers) {
    // A comma is a decimal separator, so "10,000" is 10, and a fraction passes when it is all
    // zeros. Eighteen nines pass, while 10^18 is refused although int64_t could hold it.
    const WholeCase cases[] = {
        {u"0", 0},
        {u"  42 ", 42},
        {u"-7", -7},
        {u"+7", 7},
        {u"1 000", 1000},
        {u"1\u00A0000", 1000},
        {u"10.0", 10},
        {u"10,000", 10},
        {u"4294967296", 4294967296},
        {u"999999999999999999", 999999999999999999},
        {u"1.5", std::nullopt},
        {u"", std::nullopt},
        {u"-", std::nullopt},
        {u".0", std::nullopt},
        {u"abc", std::nullopt},
        {u"12abc", std::nullopt},
        {u"1e3", std::nullopt},
        {u"1.0.0", std::nullopt},
        {u"1000000000000000000", std::nullopt},
    };
    for (const WholeCase& c : cases) {
        // EXPECT lets the loop go on after a mismatch, so the text is printed to tell which row
        // failed.
        EXPECT_EQ(strict::WholeNumber(c.text), c.value) << platform::ToUtf8(c.text);
    }
}

struct AmountCase {
    std::u16string text;
    // Scales the result by a power of ten: 12,34 with 2 decimals is 1234.
    int32_t decimals;
    std::optional<int64_t> value;
};

TEST(StrictValues, Amounts) {
    // The upper limit applies after scaling: 21474836,47 becomes exactly 2147483647 and passes,
    // one hundredth more is refused.
    const AmountCase cases[] = {
        {u"12,34", 2, 1234},
        {u"12.34", 2, 1234},
        {u"12", 2, 1200},
        {u",5", 2, 50},
        {u"1 234,56", 2, 123456},
        {u"0,125", 2, 12},   // the half goes to the even 12
        {u"0,135", 2, 14},   // and to the even 14
        {u"0,1251", 2, 13},  // above the half
        {u"2,5", 0, 2},
        {u"21474836,47", 2, 2147483647},
        {u"21474836,48", 2, std::nullopt},
        {u"12,34 руб.", 2, std::nullopt},
        {u"1.234,56", 2, std::nullopt},
        {u"-1", 2, std::nullopt},
        {u"abc", 2, std::nullopt},
        {u"", 2, std::nullopt},
        {u"1e2", 2, std::nullopt},
    };
    for (const AmountCase& c : cases) {
        EXPECT_EQ(strict::Amount(c.text, c.decimals, 2147483647), c.value)
            << platform::ToUtf8(c.text);
    }
}

TEST(StrictValues, BooleansAndAttributeText) {
    EXPECT_EQ(strict::Boolean(u"true"), true);
    // Letter case and surrounding spaces do not matter.
    EXPECT_EQ(strict::Boolean(u" FALSE "), false);
    EXPECT_EQ(strict::Boolean(u"1"), true);
    EXPECT_EQ(strict::Boolean(u"0"), false);
    EXPECT_EQ(strict::Boolean(u"yes"), std::nullopt);
    EXPECT_EQ(strict::Boolean(u"2"), std::nullopt);
    EXPECT_EQ(strict::Boolean(u""), std::nullopt);
    // The double quote is escaped so the text can stand inside a double-quoted attribute, where an
    // apostrophe may stay as it is.
    EXPECT_EQ(strict::XmlAttributeText(u"a&b<c>\"d'"), u"a&amp;b&lt;c&gt;&quot;d'");
}

}  // namespace
