// The goods upload's pieces that need no host: the PLU record's bytes, its checks, the
// conversions of the goods table's texts, and the XML reader under them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_text.h"
#include "goods_table.h"
#include "platform/unicode.h"
#include "platform/xml_document.h"
#include "plu_record.h"
#include "v8napi/failure.h"

namespace {

// "07 00 ff" -> bytes; blanks and "|" only separate.
std::vector<uint8_t> Bytes(std::string_view hex) {
    // Digits are paired after the separators are dropped, so a blank may even stand inside a pair:
    // "0 7" gives the one byte 07.
    std::vector<uint8_t> out;
    std::string digits;
    for (const char c : hex) {
        if (c == ' ' || c == '|' || c == '\n') continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    // A helper that returns a value cannot use ASSERT_, so an unpaired last digit is reported
    // here, left out of the result, and the test goes on.
    EXPECT_TRUE(digits.empty()) << "odd number of hex digits";
    return out;
}

// Tests compare these strings rather than the vectors, so that a mismatch prints readable bytes.
// Expected literals must use the same form, upper-case pairs with one blank between them: {7, 255}
// gives "07 FF".
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// A range that runs past the end gives an empty vector instead of a partial one. A record that
// came out too short then fails its comparison, and the test does not read outside the buffer.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    if (at + count > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(at + count));
}

// What the driver sends: the packed record and its final length byte.
std::vector<uint8_t> Sent(const TProduct& product, int32_t select = 0) {
    // The last byte counts the bytes before it, so the size is taken before the byte is appended.
    // It keeps the low eight bits: 52 bytes give 34 hex, while 817 bytes give 817 - 3 * 256 = 49.
    std::vector<uint8_t> record = PackPLURecord(product, select);
    record.push_back(static_cast<uint8_t>(record.size() & 0xFF));
    return record;
}

// Builds a product whose size agrees with its texts, which CheckPLURecord depends on. A test that
// changes a text afterwards would have to recompute the size; the fixed-width fields can be
// changed freely.
TProduct Product(std::u16string name = {}, std::u16string sostav = {},
                 std::u16string message = {}) {
    TProduct p;
    p.name = std::move(name);
    p.sostav = std::move(sostav);
    p.message = std::move(message);
    p.sertificat = u"    ";
    // The size counts what follows the six-byte head, the final length byte included: 53 - 6 = 47
    // for empty texts, plus one byte for each character. It has to be CharacterCount and not the
    // string's length, because a surrogate pair is two units but is packed as one byte.
    p.size = static_cast<int32_t>(plu::CharacterCount(p.name) + plu::CharacterCount(p.sostav) +
                                  plu::CharacterCount(p.message)) +
             47;
    return p;
}

// Turns an expected failure into a string that can be compared. An action that succeeds gives the
// marker "(no failure)", so success and failure are checked by the same comparison; an exception
// of another type is not caught here.
std::u16string FailureOf(auto&& action) {
    try {
        action();
    } catch (const TV8Failure& failure) {
        return failure.message();
    }
    return u"(no failure)";
}

// --- The PLU record ---------------------------------------------------------------------------

TEST(PLURecord, AWholeRecordByteForByte) {
    // Each number differs from the others, so two swapped fields would show. The price 12550 is
    // 3106 hex and stands low byte first as 06 31 00 00; three days of shelf life are 3 * 1440 =
    // 4320 minutes, or 10E0 hex.
    TProduct p = Product(u"Сыр", u"молоко");
    p.plu = 7;
    p.code = 1234;
    p.etikettype = 3;
    p.barcoetipe = 4;
    p.prefix = 21;
    p.price = 12550;
    p.dategoden = 3 * 1440;
    // The size field is 47 + 3 + 6 = 56, or 38 hex, for a name of three characters and a
    // composition of six. The last byte, 3D hex, is 61: the number of bytes before it.
    const std::vector<uint8_t> expected = Bytes(
        "07 00 00 00 | 38 00 | 00 00 | 03 | 04 | 15 | 06 31 00 00 | 00 00 00 00 | D2 04 00 00 |"
        "00 00 00 00 00 00 | E0 10 00 00 00 00 | 20 20 20 20 | 00 00 | 00 00 00 |"
        "03 D1 FB F0 0D 00 | 06 EC EE EB EE EA EE 0D 00 | 00 0D | 3D");
    EXPECT_EQ(Hex(Sent(p)), Hex(expected));
}

TEST(PLURecord, EmptyTextsGiveFiftyThreeBytes) {
    // The fixed part takes 44 bytes. An empty name and an empty composition take three bytes each
    // (length, 0D, 00), an empty message two (length, 0D), and the length byte closes the record:
    // 44 + 3 + 3 + 2 + 1 = 53.
    const std::vector<uint8_t> r = Sent(Product());
    ASSERT_EQ(r.size(), 53u);
    EXPECT_EQ(Hex(Slice(r, 4, 2)), "2F 00");  // size 47
    EXPECT_EQ(Hex(Slice(r, 44, 9)), "00 0D 00 00 0D 00 00 0D 34");
}

TEST(PLURecord, NameOfThreeLatinLetters) {
    // Three letters add three to both the size and the record's length: 47 + 3 = 50 and 53 + 3 =
    // 56. The last byte sits at index 55 and holds 55, since below 256 bytes its value equals its
    // own index.
    const std::vector<uint8_t> r = Sent(Product(u"ABC"));
    ASSERT_EQ(r.size(), 56u);
    EXPECT_EQ(Hex(Slice(r, 4, 2)), "32 00");  // size 50
    EXPECT_EQ(Hex(Slice(r, 44, 6)), "03 41 42 43 0D 00");
    EXPECT_EQ(r[55], 55);
}

// One field's check: set changes a product with empty texts, and the record must then hold bytes
// at offset. The number of pairs in bytes decides how much is compared.
struct FieldCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*set)(TProduct&);
    // Passed on to PackPLURecord. In the cases below 1 puts the code into the first four bytes,
    // while 0 and 2 put the PLU number there.
    int32_t select;
    size_t offset;
    const char* bytes;
};

// Dates count days from 30.12.1899, with the time as the fraction, and become year, month, day,
// hour, minute and second, one byte each. The year keeps its last two digits, so 1900 and 2000
// both give 00 and 9999 gives 63 hex, which is 99. Values below 2.0, that is before 1 January
// 1900, give six zero bytes. 45291.999999999 lies less than a millisecond before midnight and is
// rounded over into 1 January 2024. Shelf life takes six bytes, so a negative one is extended with
// FF.
const FieldCase kFieldCases[] = {
    {"price 200", [](TProduct& p) { p.price = 200; }, 0, 11, "C8 00 00 00"},
    {"negative price", [](TProduct& p) { p.price = -2; }, 0, 11, "FE FF FF FF"},
    {"tare", [](TProduct& p) { p.tare = 0x01020304; }, 0, 15, "04 03 02 01"},
    {"shelf life of 10 days", [](TProduct& p) { p.dategoden = 14400; }, 0, 29, "40 38 00 00 00 00"},
    {"negative shelf life", [](TProduct& p) { p.dategoden = -1440; }, 0, 29, "60 FA FF FF FF FF"},
    {"date 0 (30.12.1899)", [](TProduct& p) { p.datereal = 0; }, 0, 23, "00 00 00 00 00 00"},
    {"date before 1900", [](TProduct& p) { p.datereal = 1.999; }, 0, 23, "00 00 00 00 00 00"},
    {"negative date", [](TProduct& p) { p.datereal = -700.25; }, 0, 23, "00 00 00 00 00 00"},
    {"1 January 1900", [](TProduct& p) { p.datereal = 2.0; }, 0, 23, "00 01 01 00 00 00"},
    {"15.03.2023 12:00", [](TProduct& p) { p.datereal = 45000.5; }, 0, 23, "17 03 0F 0C 00 00"},
    {"01.01.2000 18:00", [](TProduct& p) { p.datereal = 36526.75; }, 0, 23, "00 01 01 12 00 00"},
    {"1 March 1900, after no leap day", [](TProduct& p) { p.datereal = 61.0; }, 0, 23,
     "00 03 01 00 00 00"},
    {"29.02.2000, a leap day of a 400th year", [](TProduct& p) { p.datereal = 36585.0; }, 0, 23,
     "00 02 1D 00 00 00"},
    {"29.02.2024", [](TProduct& p) { p.datereal = 45351.0; }, 0, 23, "18 02 1D 00 00 00"},
    {"31.12.9999, the last day", [](TProduct& p) { p.datereal = 2958465.5; }, 0, 23,
     "63 0C 1F 0C 00 00"},
    {"rounds to the next day", [](TProduct& p) { p.datereal = 45291.999999999; }, 0, 23,
     "18 01 01 00 00 00"},
    {"seconds", [](TProduct& p) { p.datereal = 45291.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0; }, 0,
     23, "17 0C 1F 0D 0E 0F"},
    {"key by PLU",
     [](TProduct& p) {
         // The two numbers differ, so the first bytes tell which of them became the key.
         p.plu = 7;
         p.code = 5;
     },
     0, 0, "07 00 00 00"},
    {"key by code",
     [](TProduct& p) {
         p.plu = 7;
         p.code = 5;
     },
     1, 0, "05 00 00 00"},
    {"code at 19 keyed by code",
     [](TProduct& p) {
         // The code keeps its own place at offset 19 even when it is also the key, so it then
         // stands in the record twice.
         p.plu = 7;
         p.code = 5;
     },
     1, 19, "05 00 00 00"},
    {"another selection keys by PLU",
     [](TProduct& p) {
         // A selection other than 0 or 1 is not refused; for 2 the key is the PLU number, as for
         // 0.
         p.plu = 7;
         p.code = 5;
     },
     2, 0, "07 00 00 00"},
    {"label, barcode and prefix keep their low byte",
     [](TProduct& p) {
         // Values above 255 lose their high bits without a failure: 101 hex becomes 01 and 1FF hex
         // becomes FF. The barcode type 2 fits and shows that its neighbours do not spill into it.
         p.etikettype = 0x101;
         p.barcoetipe = 2;
         p.prefix = 0x1FF;
     },
     0, 8, "01 02 FF"},
    {"group keeps two bytes", [](TProduct& p) { p.group = 0x12345; }, 0, 39, "45 23 00 00 00"},
    {"first four characters of the certificate", [](TProduct& p) { p.sertificat = u"АБВГДЕ"; }, 0,
     35, "C0 C1 C2 C3"},
    {"a short certificate is filled with blanks", [](TProduct& p) { p.sertificat = u"7"; }, 0, 35,
     "37 20 20 20"},
    {"statusplu is not in the record", [](TProduct& p) { p.statusplu = 0x55; }, 0, 6, "00 00"},
};

TEST(PLURecord, FieldsStandWhereTheLayoutPutsThem) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.label);
        // A fresh product for each case, so that a field set by one case cannot leak into the
        // next.
        TProduct p = Product();
        c.set(p);
        const std::vector<uint8_t> r = Sent(p, c.select);
        const std::vector<uint8_t> expected = Bytes(c.bytes);
        EXPECT_EQ(Hex(Slice(r, c.offset, expected.size())), Hex(expected));
        // These fields have fixed widths, so the length stays 53 whatever they hold: a certificate
        // of six characters still takes four bytes, and so does one of a single character.
        EXPECT_EQ(r.size(), 53u);
    }
}

TEST(PLURecord, KeyByCodeLeavesThePLUNumberOut) {
    TProduct p = Product();
    // Four different bytes, none of them likely elsewhere in this short record in this order. Low
    // byte first they read 0D 0C 0B 0A.
    p.plu = 0x0A0B0C0D;
    p.code = 5;
    const std::vector<uint8_t> r = Sent(p, 1);
    EXPECT_EQ(Hex(Slice(r, 0, 4)), "05 00 00 00");
    EXPECT_EQ(Hex(Slice(r, 19, 4)), "05 00 00 00");
    // Looks at every window of four bytes, at odd offsets too, so the number would be found
    // wherever it stood. The bound is written as i + 4 because subtracting from an unsigned size
    // could wrap round for a very short record.
    for (size_t i = 0; i + 4 <= r.size(); ++i) {
        EXPECT_NE(Hex(Slice(r, i, 4)), "0D 0C 0B 0A") << i;
    }
}

TEST(PLURecord, TextsInTheAnsiCodePage) {
    // The expected bytes are those of Windows-1251, with signs from outside the alphabet's main
    // range among them: № is B9, € is 88 and Ё is A8. The texts have 5 + 1 + 2 = 8 characters, so
    // 60 bytes precede the last one, which is 3C.
    const std::vector<uint8_t> r = Sent(Product(u"Ёж №1", u"€", u"яЯ"));
    EXPECT_EQ(Hex(Slice(r, 44, 17)),
              Hex(Bytes("05 A8 E6 20 B9 31 0D 00 | 01 88 0D 00 | 02 FF DF 0D 3C")));
}

TEST(PLURecord, ACharacterWithoutAByteBecomesOneQuestionMark) {
    // A Chinese character, and one beyond the BMP (a surrogate pair): one '?' each.
    const TProduct p = Product(u"a\u4E2D\U0001F600b");
    // The name has five UTF-16 units but four characters. Counting units would make the size 52
    // while the packed name takes four bytes, and the check below would find the record one byte
    // short.
    EXPECT_EQ(p.size, 47 + 4);
    const std::vector<uint8_t> r = Sent(p);
    EXPECT_EQ(Hex(Slice(r, 44, 7)), "04 61 3F 3F 62 0D 00");
    EXPECT_NO_THROW(CheckPLURecord(r, p.size));
}

TEST(PLURecord, MessageEndsWithCarriageReturnOnly) {
    // The message starts at 44 + 3 + 3 = 50, after the two empty texts. Unlike them it has no 00
    // after its 0D, so the length byte follows at once: 36 hex, or 54.
    const std::vector<uint8_t> r = Sent(Product({}, {}, u"Hi"));
    EXPECT_EQ(Hex(Slice(r, 50, 5)), "02 48 69 0D 36");
    EXPECT_EQ(r.size(), 55u);
}

// A text's length is one byte: up to 255 characters are packed as they are; a longer one is
// cut at 255, and then the record is shorter than its size says and the check refuses it.
TEST(PLURecord, TextLengthsAtTheLimit) {
    // With 256 characters the size says 47 + 256 = 303 bytes after the head, but the text is cut
    // to 255 and 302 are there, so the check fails. With 255 both numbers are 302 and it passes.
    struct Case {
        size_t length;
        uint8_t lengthByte;
        bool readable;
    } cases[] = {{254, 254, true},
                 {255, 255, true},
                 {256, 255, false},
                 {297, 255, false},
                 {298, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const TProduct p = Product(std::u16string(c.length, u'Ж'));
        const std::vector<uint8_t> r = Sent(p);
        EXPECT_EQ(r[44], c.lengthByte);
        EXPECT_EQ(r.size(), 53u + c.lengthByte);
        // C6 is Ж in the ANSI code page: the first character stands right after the length byte,
        // for the cut texts as well.
        EXPECT_EQ(r[45], 0xC6);
        if (c.readable) {
            EXPECT_NO_THROW(CheckPLURecord(r, p.size));
        } else {
            EXPECT_EQ(FailureOf([&] { CheckPLURecord(r, p.size); }),
                      u"Ошибка чтения записи из файла!");
        }
    }
}

// A character a unit, or a pair of surrogates; a surrogate alone is one too. Wherever in the
// text it stands: the texts are looked at a few units at a time.
TEST(PLURecord, CharactersOfATextAreCountedWhereverItsSurrogatesStand) {
    const char16_t high = 0xD83D, low = 0xDE00, pair[] = {high, low};
    // Every length up to nine is combined with every place for the surrogate, so it falls at the
    // start, in the middle and at the end of a group of units, and also into the remainder after
    // the last full group.
    for (size_t length = 0; length <= 9; ++length) {
        const std::u16string plain(length, u'ж');
        EXPECT_EQ(plu::CharacterCount(plain), length);
        for (size_t at = 0; at <= length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " at " + std::to_string(at));
            std::u16string text = plain;
            // insert changes the string in place and returns it, which is why text is copied from
            // plain again before each of the three counts. A whole pair adds one, and so does
            // either half alone.
            EXPECT_EQ(plu::CharacterCount(text.insert(at, pair, 2)), length + 1);
            text = plain;
            EXPECT_EQ(plu::CharacterCount(text.insert(at, 1, low)), length + 1);
            text = plain;
            EXPECT_EQ(plu::CharacterCount(text.insert(at, 1, high)), length + 1);
        }
    }
}

// Two failures are told apart. The format failure means an incomplete head or a size that is over
// 1024 or does not fit its field; the read failure means that fewer bytes follow the head than the
// size says.
TEST(PLURecord, ChecksOfSizeAndLength) {
    const std::u16string format = u"Ошибка формата записи в файле!";
    const std::u16string read = u"Ошибка чтения записи из файла!";
    const std::u16string none = u"(no failure)";
    struct Case {
        const char* label;
        std::vector<uint8_t> record;
        int32_t size;
        std::u16string failure;
    };
    // Exactly as many bytes follow the head as the size says, here and in the next record, so the
    // length cannot be the reason for a refusal. What differs is one step over the limit, from
    // 1024 to 1025.
    std::vector<uint8_t> big(6 + 1024, 0);
    big[4] = 0x00;
    big[5] = 0x04;  // 1024
    std::vector<uint8_t> bigger(6 + 1025, 0);
    bigger[4] = 0x01;
    bigger[5] = 0x04;  // 1025
    // A size of 65536 + 11 whose field reads 11.
    std::vector<uint8_t> wrapped(6 + 300, 0);
    // 65536 + 11 keeps 11 in its low 16 bits, and 300 bytes are more than enough for 11. A check
    // that looked just at the field would accept this record, so the refusal has to come from the
    // full size.
    wrapped[4] = 11;
    // Order matters in the case with field 1025 and nothing after the head: it is wrong in both
    // ways, and the format failure is the one expected. Extra bytes in the record are not what is
    // tested here.
    const Case cases[] = {
        {"empty", {}, 0, format},
        {"incomplete head", Bytes("01 02 03 04 05"), 0, format},
        {"head only, size 0", Bytes("01 02 03 04 00 00"), 0, none},
        {"size 1 with nothing after the head", Bytes("01 02 03 04 01 00"), 1, read},
        {"size 2 with two bytes", Bytes("01 02 03 04 02 00 AA BB"), 2, none},
        {"size 3 with two bytes", Bytes("01 02 03 04 03 00 AA BB"), 3, read},
        {"size 1024", big, 1024, none},
        {"size 1025", bigger, 1025, format},
        {"field 1025 and too short", Bytes("01 02 03 04 01 04"), 1025, format},
        {"a size the field could not hold", wrapped, 65536 + 11, format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FailureOf([&] { CheckPLURecord(c.record, c.size); }), c.failure);
    }
}

TEST(PLURecord, LargestTextsPassTheCheckButNotTheLibrarysLimit) {
    // 255 + 255 + 255 characters: size 812, record 818 bytes.
    const TProduct p =
        Product(std::u16string(255, u'a'), std::u16string(255, u'b'), std::u16string(255, u'c'));
    // All three texts are at the most a length byte can tell, so no record packed from complete
    // texts is longer: 3 * 255 + 47 = 812, below the limit of 1024. The whole record is 6 + 812 =
    // 818 bytes.
    const std::vector<uint8_t> r = Sent(p);
    EXPECT_EQ(p.size, 812);
    EXPECT_EQ(r.size(), 818u);
    EXPECT_EQ(r.back(), static_cast<uint8_t>(817 % 256));
    EXPECT_NO_THROW(CheckPLURecord(r, p.size));
}

// --- Conversions ------------------------------------------------------------------------------

TEST(GoodsConversions, Integers) {
    // Spaces and no-break spaces are dropped wherever they stand, even after the sign, so "- 5" is
    // -5; a tab is accepted at the ends but not between digits. The text is read as a 64-bit
    // number and cut to its low 32 bits: 4294967297 is 2^32 + 1 and gives 1. What is not a number
    // gives 0, which a caller cannot tell from a real zero.
    struct Case {
        std::u16string text;
        int32_t value;
    } cases[] = {
        {u"0", 0},
        {u"42", 42},
        {u"  42\t", 42},
        {u"-17", -17},
        {u"+17", 17},
        {u"1 234", 1234},
        {u"1\u00A0234\u00A0567", 1234567},
        {u"\u00A012\u00A0", 12},
        {u"- 5", -5},
        {u"2147483647", 2147483647},
        {u"2147483648", INT32_MIN},       // low 32 bits
        {u"4294967297", 1},               // low 32 bits
        {u"-2147483649", 2147483647},     // low 32 bits
        {u"9223372036854775807", -1},     // largest 64-bit number, low 32 bits
        {u"-9223372036854775808", 0},     // smallest 64-bit number
        {u"9223372036854775808", 0},      // beyond 64 bits: not a number
        {u"99999999999999999999999", 0},  // beyond 64 bits
        {u"", 0},
        {u"   ", 0},
        {u"-", 0},
        {u"12a", 0},
        {u"1.5", 0},
        {u"1,5", 0},
        {u"0x10", 0},
        {u"1\t2", 0},
        {u"٣", 0},  // a digit of another script
    };
    for (const Case& c : cases) {
        EXPECT_EQ(goods::IntegerValue(c.text), c.value) << platform::ToUtf8(c.text);
    }
}

TEST(GoodsConversions, Prices) {
    // A comma and a point both separate decimals. The price is scaled by a power of ten and
    // rounded with halves going to the even neighbour: 2,665 gives 266.5 and so 266, 2,675 gives
    // 267.5 and so 268. The result then keeps its low 32 bits, which is why 21474836,48 becomes
    // the smallest 32-bit number.
    struct Case {
        std::u16string text;
        // The number of decimals kept: 1, 2 and 3 multiply by 10, 100 and 1000. With 0, and with
        // the other values tried here (-1, 4 and 7), the price is not scaled: 99,99 with 4 gives
        // 100, not 999900.
        int32_t delim;
        int32_t value;
    } cases[] = {
        {u"12,50", 2, 1250},
        {u"12.50", 2, 1250},
        {u"12,5", 2, 1250},
        {u"12", 2, 1200},
        {u"1 234,5", 0, 1234},  // 1234.5: halves to even
        {u"1\u00A0235,5", 0, 1236},
        {u"0,5", 0, 0},
        {u"1,5", 0, 2},
        {u"2,5", 0, 2},
        {u"-2,5", 0, -2},
        {u"-3,5", 0, -4},
        {u"2,50001", 0, 3},
        {u"2,49999", 0, 2},
        {u"2,675", 2, 268},  // exactly half in decimal; a double would say 267.4999...
        {u"2,665", 2, 266},
        {u"0,125", 2, 12},
        {u"0,135", 2, 14},
        {u"1,2345", 3, 1234},
        {u"1,2355", 3, 1236},
        {u"1,2365", 3, 1236},
        {u"12,50", 1, 125},
        {u"12,55", 1, 126},
        {u"12,45", 1, 124},
        {u"99,99", 4, 100},  // any other number of decimals: the price as it is, rounded
        {u"99,5", -1, 100},
        {u"98,5", 7, 98},
        {u".5", 1, 5},
        {u"5.", 1, 50},
        {u"0,05", 2, 5},
        {u"1e2", 2, 10000},
        {u"1,5E-1", 2, 15},
        {u"  7,25  ", 2, 725},
        {u"21474836,48", 2, INT32_MIN},  // low 32 bits
        {u"1e40", 0, 0},                 // a multiple of 2^32
        {u"1e-40", 3, 0},
        {u"abc", 2, 0},
        {u"", 2, 0},
        {u",", 2, 0},
        {u"1,2,3", 2, 0},
        {u"1.234,50", 2, 0},
        {u"12р", 2, 0},
        {u"1e", 2, 0},
        {u"--1", 2, 0},
    };
    for (const Case& c : cases) {
        // The number of decimals goes into the message because the same text gives different
        // results with different ones: 12,50 is 1250 with two and 125 with one.
        EXPECT_EQ(goods::PriceValue(c.text, c.delim), c.value)
            << platform::ToUtf8(c.text) << " with " << c.delim << " decimals";
    }
}

TEST(GoodsConversions, Booleans) {
    // Either one of the two words in any mix of cases, or a number that is true unless it is zero:
    // "0,5" is true though its whole part is 0, and "0.0" is false. Blanks round the text are
    // ignored.
    struct Case {
        std::u16string text;
        bool value;
    } cases[] = {
        {u"True", true},   {u"TRUE", true},   {u"true", true},   {u"tRuE", true},
        {u"False", false}, {u"FALSE", false}, {u"false", false}, {u" true ", true},
        {u"1", true},      {u"0", false},     {u"-1", true},     {u"2", true},
        {u"0.0", false},   {u"0,5", true},    {u"00", false},    {u"1e3", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(goods::BooleanValue(c.text), c.value) << platform::ToUtf8(c.text);
    }
    // Unlike the number conversions, which answer 0, this one throws for a text it cannot read,
    // the empty one included. "1 0" shows that a blank inside is not dropped as IntegerValue drops
    // it.
    const std::u16string refused[] = {u"", u"yes", u"Да", u"truee", u"t", u"1 0", u"on"};
    for (const std::u16string& text : refused) {
        EXPECT_EQ(FailureOf([&] { goods::BooleanValue(text); }),
                  u"'" + text + u"' is not a valid boolean value")
            << platform::ToUtf8(text);
    }
}

TEST(GoodsConversions, DeviceHandles) {
    // 0 stands for no usable handle, whether the text is 0 itself or unreadable. A number past 32
    // bits is not cut down: 99999999999 would leave 1215752191 in its low bits, but 0 is expected.
    // Nor does -1 wrap round to 4294967295.
    struct Case {
        std::u16string text;
        uint32_t handle;
    } cases[] = {
        {u"1", 1},
        {u"305419896", 305419896},
        {u"4294967295", 4294967295u},
        {u" 12 ", 12},
        {u"4294967296", 0},
        {u"-1", 0},
        {u"", 0},
        {u"abc", 0},
        {u"12a", 0},
        {u"99999999999", 0},
        {u"0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(goods::DeviceHandle(c.text), c.handle) << platform::ToUtf8(c.text);
    }
}

// --- A product from a Record ------------------------------------------------------------------

// An element's text as a test gives it.
class FixedXml final : public platform::XmlElementWriter {
  public:
    explicit FixedXml(std::u16string text) : text_(std::move(text)) {}
    // The index is ignored, so an element gets the same text whatever its place in a document.
    std::u16string ElementXml(size_t) const override { return text_; }

  private:
    std::u16string text_;
};

// The XML is not built from the attributes; the two are independent. It matters where a failure
// message quotes the record, and such a test passes the text it expects to see there.
platform::XmlElement Record(std::vector<platform::XmlAttribute> attributes,
                            std::u16string xml = u"<Record/>") {
    platform::XmlElement element;
    element.attributes = std::move(attributes);
    // The element shares ownership of its writer, so the writer outlives this function and can be
    // asked for the text later.
    element.writer = std::make_shared<FixedXml>(std::move(xml));
    return element;
}

// Tests refer to these by position: 0 is PLU, 5 is ShelfLife and 6 is IsWeightGoods, and the first
// seven follow the order of the names in the test of missing attributes. A new attribute belongs
// at the end, or those indexes and names must change too.
std::vector<platform::XmlAttribute> FullAttributes() {
    return {{u"PLU", u"12"},
            {u"Name", u"Сыр"},
            {u"Description", u"Состав"},
            {u"Code", u"3456"},
            {u"Price", u"199,90"},
            {u"ShelfLife", u"3"},
            {u"IsWeightGoods", u"TRUE"},
            {u"Other", u"ignored"}};
}

TEST(GoodsRecord, FillsTheProductFromAttributesAndSettings) {
    // In order: the prefix of weighed goods, the prefix of piece goods, the label type, the
    // barcode type and the number of price decimals. As IsWeightGoods is TRUE the prefix is 21,
    // and two decimals turn 199,90 into 19990.
    const goods::ProductSettings settings{21, 20, 5, 6, 2};
    const TProduct p = goods::ProductFromRecord(Record(FullAttributes()), 1, settings);
    EXPECT_EQ(p.plu, 12);
    EXPECT_EQ(p.name, u"Сыр");
    EXPECT_EQ(p.sostav, u"Состав");
    EXPECT_EQ(p.code, 3456);
    EXPECT_EQ(p.price, 19990);
    // The attribute gives days and the product holds minutes: 3 * 1440 = 4320.
    EXPECT_EQ(p.dategoden, 4320);
    EXPECT_EQ(p.prefix, 21);
    EXPECT_EQ(p.etikettype, 5);
    EXPECT_EQ(p.barcoetipe, 6);
    // No attribute supplies the certificate or the fields after it. The certificate is four
    // blanks, the width it has in the record, and the rest are zero or empty.
    EXPECT_EQ(p.sertificat, u"    ");
    EXPECT_EQ(p.tare, 0);
    EXPECT_EQ(p.group, 0);
    EXPECT_EQ(p.message, u"");
    EXPECT_EQ(p.statusplu, 0);
    EXPECT_EQ(p.datereal, 0.0);
    // The size is set here as well, so the product can be packed and checked without another step:
    // three characters of the name, six of the composition and the fixed 47.
    EXPECT_EQ(p.size, 3 + 6 + 47);
}

TEST(GoodsRecord, PieceGoodsAndOtherValues) {
    struct Case {
        const char16_t* weight;
        int32_t prefix;
    } cases[] = {{u"0", 20}, {u"false", 20}, {u"1", 21}, {u"True", 21}};
    for (const Case& c : cases) {
        std::vector<platform::XmlAttribute> attributes = FullAttributes();
        // Position 6 is IsWeightGoods. A number and a word must choose the same prefix: 0 and
        // false give the piece prefix 20, 1 and True the weight prefix 21.
        attributes[6].value = c.weight;
        const TProduct p = goods::ProductFromRecord(Record(attributes), 1,
                                                    goods::ProductSettings{21, 20, 1, 1, 0});
        EXPECT_EQ(p.prefix, c.prefix) << platform::ToUtf8(c.weight);
        EXPECT_EQ(p.price, 200);  // 199.90 with no decimals, rounded
    }
}

TEST(GoodsRecord, ShelfLifeInMinutesKeepsThirtyTwoBits) {
    std::vector<platform::XmlAttribute> attributes = FullAttributes();
    attributes[5].value = u"1491309";  // 1491309 * 1440 = 2147484960, past the 32-bit range
    const TProduct p = goods::ProductFromRecord(Record(attributes), 1, {});
    // The product is taken modulo 2^32 and read as signed: 2147484960 - 4294967296 = -2147482336.
    // Such a shelf life turns negative and does not raise a failure.
    EXPECT_EQ(p.dategoden, static_cast<int32_t>(2147484960u));
}

TEST(GoodsRecord, AMissingAttributeIsNamedWithTheRecord) {
    const char16_t* names[] = {u"PLU",   u"Name",      u"Description",  u"Code",
                               u"Price", u"ShelfLife", u"IsWeightGoods"};
    // Stops at seven because "Other", the eighth attribute, is not needed. Removing the attribute
    // at i must bring up names[i], and record number 4, passed in by the caller, has to reappear
    // in the message, followed by a carriage return and the record's XML.
    for (size_t i = 0; i < 7; ++i) {
        std::vector<platform::XmlAttribute> attributes = FullAttributes();
        attributes.erase(attributes.begin() + static_cast<ptrdiff_t>(i));
        const platform::XmlElement record = Record(attributes, u"<Record PLU=\"12\"/>");
        EXPECT_EQ(FailureOf([&] { goods::ProductFromRecord(record, 4, {}); }),
                  u"Missing attribute \"" + std::u16string(names[i]) +
                      u"\" in record 4\r<Record PLU=\"12\"/>");
    }
}

TEST(GoodsRecord, AttributeNamesAreCaseSensitive) {
    std::vector<platform::XmlAttribute> attributes = FullAttributes();
    // A name in another case counts as absent, so the message asks for "PLU" although "plu" is
    // there.
    attributes[0].name = u"plu";
    EXPECT_EQ(FailureOf([&] { goods::ProductFromRecord(Record(attributes), 2, {}); }),
              u"Missing attribute \"PLU\" in record 2\r<Record/>");
}

TEST(GoodsRecord, ABooleanThatIsNoneFails) {
    std::vector<platform::XmlAttribute> attributes = FullAttributes();
    attributes[6].value = u"вес";
    // The message of BooleanValue arrives unchanged, without the record's number or XML, unlike
    // the one for a missing attribute.
    EXPECT_EQ(FailureOf([&] { goods::ProductFromRecord(Record(attributes), 1, {}); }),
              u"'вес' is not a valid boolean value");
}

// --- The XML reader -------------------------------------------------------------------------

const std::u16string kTable =
    u"<Table>"
    u"<Record PLU=\"1\" Name=\"Сыр &quot;Российский&quot; &amp; масло\" Price=\"12,50\"/>"
    u"<Other PLU=\"9\"/>"
    u"<Record PLU=\"2\" Name=\"Хлеб\"><!-- note --></Record>"
    u"</Table>";

TEST(XmlDocument, SelectsTheRecordsOfTheTableInOrder) {
    const platform::XmlSelection s = platform::SelectXmlElements(kTable, u"/Table/Record");
    ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    // Stops the test here if the count is wrong, since the lines below index both elements. The
    // element Other is skipped although it stands between the two records.
    ASSERT_EQ(s.elements.size(), 2u);
    const platform::XmlElement& first = s.elements[0];
    ASSERT_EQ(first.attributes.size(), 3u);
    EXPECT_EQ(first.attributes[0].name, u"PLU");
    EXPECT_EQ(first.attributes[1].name, u"Name");
    // An attribute that is absent gives a null pointer, so this is asserted before the pointer is
    // dereferenced. The value comes with its entities resolved: &quot; and &amp; have become plain
    // characters.
    ASSERT_NE(first.Attribute(u"Name"), nullptr);
    EXPECT_EQ(*first.Attribute(u"Name"), u"Сыр \"Российский\" & масло");
    EXPECT_EQ(*first.Attribute(u"Price"), u"12,50");
    EXPECT_EQ(first.Attribute(u"Code"), nullptr);
    EXPECT_EQ(first.Attribute(u"price"), nullptr);
    EXPECT_EQ(*s.elements[1].Attribute(u"PLU"), u"2");
}

TEST(XmlDocument, TheElementsTextIsItsXml) {
    const platform::XmlSelection s = platform::SelectXmlElements(
        u"<Table><Record PLU=\"1\" Name=\"Сыр\"/><Record PLU=\"2\"><Kind>весовой</Kind></Record>"
        u"</Table>",
        u"/Table/Record");
    ASSERT_EQ(s.elements.size(), 2u);
    // For an element without content the text is exact: the attributes in their order, double
    // quotes, and the short closing form.
    EXPECT_EQ(s.elements[0].Xml(), u"<Record PLU=\"1\" Name=\"Сыр\"/>");
    // How content is laid out is the serialiser's choice (Wine's indents it).
    const std::u16string nested = s.elements[1].Xml();
    // rfind with position 0 can match just at the start, so this tests a prefix without searching
    // the rest. The end is compared through the last nine units, the length of "</Record>".
    EXPECT_EQ(nested.rfind(u"<Record PLU=\"2\">", 0), 0u) << platform::ToUtf8(nested);
    EXPECT_NE(nested.find(u"<Kind>весовой</Kind>"), std::u16string::npos);
    EXPECT_EQ(nested.substr(nested.size() - 9), u"</Record>");
}

TEST(XmlDocument, CharacterReferencesBecomeCharactersInTheElementsText) {
    // One decimal reference, one hexadecimal, and one beyond the BMP that needs two UTF-16 units.
    // Both the attribute's value and the element's XML must hold the characters themselves.
    const platform::XmlSelection s = platform::SelectXmlElements(
        u"<Table><Record Name=\"&#1046;&#x0436;&#x1F600;\"/></Table>", u"/Table/Record");
    ASSERT_EQ(s.elements.size(), 1u);
    EXPECT_EQ(*s.elements[0].Attribute(u"Name"), u"Жж\U0001F600");
    EXPECT_EQ(s.elements[0].Xml(), u"<Record Name=\"Жж\U0001F600\"/>");
}

TEST(XmlDocument, EscapesInTheElementsText) {
    const platform::XmlSelection s = platform::SelectXmlElements(
        u"<Table><Record Name=\"a&amp;b&lt;c\"/></Table>", u"/Table/Record");
    ASSERT_EQ(s.elements.size(), 1u);
    // The value is unescaped, but the element's XML escapes & and < again, as it would not be
    // well-formed otherwise.
    EXPECT_EQ(*s.elements[0].Attribute(u"Name"), u"a&b<c");
    EXPECT_EQ(s.elements[0].Xml(), u"<Record Name=\"a&amp;b&lt;c\"/>");
}

// The text is UTF-16 whatever its declaration says.
TEST(XmlDocument, ReadsTheTextAsUtf16WhateverTheDeclarationSays) {
    // The name is Cyrillic, so decoding the text by a declared 8-bit encoding would spoil it or
    // fail; Latin letters could hide such an error.
    const std::u16string body = u"<Table><Record Name=\"Молоко ёмкое\"/></Table>";
    const std::u16string declarations[] = {
        u"",
        u"<?xml version=\"1.0\"?>",
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        u"<?xml version=\"1.0\" encoding=\"utf-16\"?>",
        u"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
        u"<?xml version='1.0' encoding='KOI8-R' standalone='yes'?>",
        u"<?xml version=\"1.0\" encoding = \"ISO-8859-1\" ?>\r\n",
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    };
    for (const std::u16string& declaration : declarations) {
        SCOPED_TRACE(platform::ToUtf8(declaration));
        const platform::XmlSelection s =
            platform::SelectXmlElements(declaration + body, u"/Table/Record");
        ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error);
        ASSERT_EQ(s.elements.size(), 1u);
        EXPECT_EQ(*s.elements[0].Attribute(u"Name"), u"Молоко ёмкое");
    }
}

TEST(XmlDocument, NoRecordsIsNotAFailureOfTheParser) {
    // Each document is well-formed but has nothing at the path: no records, a name in another
    // case, a longer name, another root, or the table one level too deep. The path starts at the
    // root, so the nested table is not found, and the caller has to test for an empty list apart
    // from parsed.
    const std::u16string documents[] = {
        u"<Table/>",
        u"<Table></Table>",
        u"<Table><record/><Records/></Table>",
        u"<Goods><Record PLU=\"1\"/></Goods>",
        u"<Root><Table><Record PLU=\"1\"/></Table></Root>",
    };
    for (const std::u16string& document : documents) {
        const platform::XmlSelection s = platform::SelectXmlElements(document, u"/Table/Record");
        EXPECT_TRUE(s.parsed) << platform::ToUtf8(document);
        EXPECT_TRUE(s.elements.empty()) << platform::ToUtf8(document);
    }
}

TEST(XmlDocument, ATextThatIsNoDocumentFailsWithTheParsersReason) {
    // Besides broken markup the list has a repeated attribute, an unknown entity, a second root
    // and a document type that defines an entity, which is refused though its syntax is correct.
    // Where the fault is in the second record, the good first one is not returned either.
    const std::u16string documents[] = {
        u"",
        u"not xml",
        u"<Table><Record PLU=\"1\"></Table>",
        u"<Table><Record PLU=\"1/></Table>",
        u"<Table/><Table/>",
        u"<Table><Record PLU=\"&bogus;\"/></Table>",
        u"<Table><Record PLU=\"a & b\"/></Table>",
        u"<Table><Record PLU=\"1\" PLU=\"2\"/></Table>",
        u"<Table><Record PLU=\"1\"/><Record Name=\"x\" Name=\"y\"/></Table>",
        u"<!DOCTYPE Table [<!ENTITY a \"x\">]><Table><Record PLU=\"&a;\"/></Table>",
    };
    for (const std::u16string& document : documents) {
        const platform::XmlSelection s = platform::SelectXmlElements(document, u"/Table/Record");
        EXPECT_FALSE(s.parsed) << platform::ToUtf8(document);
        EXPECT_FALSE(s.error.empty()) << platform::ToUtf8(document);
        EXPECT_TRUE(s.elements.empty()) << platform::ToUtf8(document);
    }
}

TEST(XmlDocument, ReferencesAndMarkupThatAreText) {
    // An ampersand is plain text inside a processing instruction, a comment and a CDATA section,
    // so none of the three may fail the parse, while the same "a & b" in an attribute does. Both
    // numeric references mean Ж: 1046 is 416 hex.
    const platform::XmlSelection s = platform::SelectXmlElements(
        u"<?pi a&b?><Table><!-- a & b --><Record Name=\"&#1046;&#x416;&lt;&gt;&apos;\">"
        u"<![CDATA[x & y]]></Record></Table>",
        u"/Table/Record");
    ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    ASSERT_EQ(s.elements.size(), 1u);
    EXPECT_EQ(*s.elements[0].Attribute(u"Name"), u"ЖЖ<>'");
}

TEST(XmlDocument, OnlyElementsAreSelected) {
    // The path matches an attribute, which is not an element. The match is left out without an
    // error, so the result looks like that of a path that finds nothing.
    const platform::XmlSelection s =
        platform::SelectXmlElements(u"<Table><Record PLU=\"1\"/></Table>", u"/Table/Record/@PLU");
    EXPECT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    EXPECT_TRUE(s.elements.empty());
}

TEST(XmlText, TheDeclaredEncodingIsDropped) {
    // The blanks before encoding go with it, while the blank before ?> and a standalone part stay.
    // A byte order mark at the start is removed as well. With a blank before it, <?xml is no
    // longer at the very start, and the text comes back unchanged.
    struct Case {
        std::u16string text, expected;
    } cases[] = {
        {u"<a/>", u"<a/>"},
        {u"\uFEFF<a/>", u"<a/>"},
        {u"<?xml version=\"1.0\"?><a/>", u"<?xml version=\"1.0\"?><a/>"},
        {u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", u"<?xml version=\"1.0\"?><a/>"},
        {u"<?xml version='1.0' encoding='cp1251' standalone='no'?><a/>",
         u"<?xml version='1.0' standalone='no'?><a/>"},
        {u"<?xml version=\"1.0\"\r\n encoding = \"x\" ?><a/>", u"<?xml version=\"1.0\" ?><a/>"},
        // Not a declaration, or not a well-formed one: the parser judges it as it is.
        {u" <?xml version=\"1.0\" encoding=\"x\"?><a/>",
         u" <?xml version=\"1.0\" encoding=\"x\"?><a/>"},
        {u"<?xml-stylesheet encoding=\"x\"?><a/>", u"<?xml-stylesheet encoding=\"x\"?><a/>"},
        {u"<?xml version=\"1.0\" encoding=\"x?><a/>", u"<?xml version=\"1.0\" encoding=\"x?><a/>"},
        {u"<?xml version=\"1.0\" encoding x?><a/>", u"<?xml version=\"1.0\" encoding x?><a/>"},
        {u"<a encoding=\"x\"/>", u"<a encoding=\"x\"/>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::xml::WithoutDeclaredEncoding(c.text), c.expected)
            << platform::ToUtf8(c.text);
    }
}

TEST(XmlText, NonAsciiReferencesAreDecodedOutsideLiteralSections) {
    // ASCII references stay because decoding &#x3C; would put a live < into the markup.
    // Surrogates, numbers above 10FFFF and references without a semicolon are left as they are.
    // Comments, CDATA sections and processing instructions are copied literally, and an unclosed
    // comment runs to the end of the text.
    struct Case {
        std::u16string text, expected;
    } cases[] = {
        {u"<a b=\"&#x421;&#1099;\"/>", u"<a b=\"Сы\"/>"},
        {u"&#x1F600;", u"\U0001F600"},
        {u"&#x3C;&#60;&#x7F;&amp;", u"&#x3C;&#60;&#x7F;&amp;"},  // ASCII stays escaped
        {u"&#xD800;&#x110000;&#x421", u"&#xD800;&#x110000;&#x421"},
        {u"&#;&#x;&#12a;", u"&#;&#x;&#12a;"},
        {u"<!-- &#x421; -->&#x421;", u"<!-- &#x421; -->С"},
        {u"<![CDATA[&#x421;]]>", u"<![CDATA[&#x421;]]>"},
        {u"<?pi &#x421;?>", u"<?pi &#x421;?>"},
        {u"<!-- &#x421;", u"<!-- &#x421;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::xml::WithNonAsciiReferencesDecoded(c.text), c.expected)
            << platform::ToUtf8(c.text);
    }
}

TEST(XmlDocument, ManyRecords) {
    std::u16string document = u"<Table>";
    // Each record carries its own index, so the last element shows that neither the count nor the
    // order was lost: position 4999 must hold 4999.
    for (int i = 0; i < 5000; ++i) {
        document += u"<Record PLU=\"" + platform::FromUtf8(std::to_string(i)) + u"\"/>";
    }
    document += u"</Table>";
    const platform::XmlSelection s = platform::SelectXmlElements(document, u"/Table/Record");
    ASSERT_EQ(s.elements.size(), 5000u);
    EXPECT_EQ(*s.elements[4999].Attribute(u"PLU"), u"4999");
}

}  // namespace
