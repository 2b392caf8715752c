// PLU records: cutting type-101 files into records, their keys and their decoded fields.
#include "plu_record.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/unicode.h"
#include "sim_test_support.h"

namespace {

using scalesim::Bytes;
using simtest::Concat;
using simtest::Hex;
using simtest::Le16;
using simtest::Le32;

// Defaults for one product. The values differ between fields and are mostly not zero, so a decoder
// that reads from a wrong offset gives a wrong value instead of passing by chance. The three texts
// start empty and a test sets what it needs.
struct Product {
    uint32_t key = 7;
    uint8_t etikettype = 1, barcoetipe = 2, prefix = 22;
    int32_t price = 200, tare = 5, code = 1234;
    uint8_t date[6] = {24, 12, 31, 23, 59, 58};
    int32_t dategoden = 14400;
    std::string sertificat = "ABCD";
    uint16_t group = 3;
    std::string name, sostav, message;  // 8-bit text bytes
};

// The record laid out field by field as the driver packs it.
Bytes Record(const Product& p) {
    // The first 6 bytes, key and size, form the head. The size field counts what follows the head:
    // 47 fixed bytes plus the texts, so a record is 53 bytes plus its texts.
    Bytes r = Le32(p.key);
    const size_t texts = p.name.size() + p.sostav.size() + p.message.size();
    // The fixed part ends at byte 43, which puts the name's length at byte 44. Two bytes of sign
    // extension follow dategoden, FF FF for a negative value and zeros otherwise. The sertificat
    // text has to stay 4 characters long, or the offsets after it move and the size field no
    // longer fits.
    r = Concat({r,
                Le16(static_cast<uint16_t>(47 + texts)),
                {0, 0},
                {p.etikettype},
                {p.barcoetipe},
                {p.prefix},
                Le32(uint32_t(p.price)),
                Le32(uint32_t(p.tare)),
                Le32(uint32_t(p.code)),
                Bytes(p.date, p.date + 6),
                Le32(uint32_t(p.dategoden)),
                p.dategoden < 0 ? Bytes{0xFF, 0xFF} : Bytes{0, 0},
                Bytes(p.sertificat.begin(), p.sertificat.end()),
                Le16(p.group),
                {0, 0, 0}});
    // A text is stored as a length byte, its bytes and a 0D terminator. The length is one byte, so
    // a text here has to stay below 256 bytes. Name and sostav have a 00 after the 0D, message has
    // not.
    r.push_back(static_cast<uint8_t>(p.name.size()));
    r.insert(r.end(), p.name.begin(), p.name.end());
    r.insert(r.end(), {0x0D, 0x00});
    r.push_back(static_cast<uint8_t>(p.sostav.size()));
    r.insert(r.end(), p.sostav.begin(), p.sostav.end());
    r.insert(r.end(), {0x0D, 0x00});
    r.push_back(static_cast<uint8_t>(p.message.size()));
    r.insert(r.end(), p.message.begin(), p.message.end());
    r.push_back(0x0D);
    // The closing byte is the number of bytes before it, modulo 256. The size is taken before the
    // push, so a 56-byte record ends in 55.
    r.push_back(static_cast<uint8_t>(r.size() & 0xFF));
    return r;
}

// Pins the helper itself to literal offsets, since the other tests trust what it builds. With the
// name "ABC" the size field is 47 + 3 = 50, and the price 200 at byte 11 reads C8 00 00 00. The
// 14400 of dategoden is 40 38 00 00, with two zero bytes of sign extension after it.
TEST(PluRecord, LayoutOfTheTestRecordIsThePublishedOne) {
    Product p;
    p.name = "ABC";
    const Bytes r = Record(p);
    ASSERT_EQ(r.size(), 56u);
    EXPECT_EQ(r[4], 50);
    EXPECT_EQ(r[44], 3);
    EXPECT_EQ(Bytes(r.begin() + 45, r.begin() + 50), Hex("4142430D00"));
    EXPECT_EQ(r[55], 55);
    EXPECT_EQ(Bytes(r.begin() + 11, r.begin() + 15), Hex("C8000000"));
    EXPECT_EQ(Bytes(r.begin() + 29, r.begin() + 35), Hex("403800000000"));
}

struct SplitCase {
    const char* name;
    Bytes file;
    std::vector<Bytes> records;
};

Bytes RecordWithKey(uint32_t key, std::string name) {
    Product p;
    p.key = key;
    p.name = std::move(name);
    return Record(p);
}

class PluSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PluSplit, GivesTheRecords) {
    EXPECT_EQ(scalesim::SplitPluRecords(GetParam().file), GetParam().records);
}

const Bytes kA = RecordWithKey(1, "A");
const Bytes kB = RecordWithKey(2, "BB");

// The splitter walks from head to head by the size field. In "size_beyond_end" the size says 16
// but two bytes follow the head, "five_bytes" is shorter than a head, and "head_only_record" has
// size 0, which makes a valid record of 6 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, PluSplit,
    ::testing::Values(
        SplitCase{"empty", {}, {}}, SplitCase{"one", kA, {kA}},
        SplitCase{"two", Concat({kA, kB}), {kA, kB}},
        // Bytes that do not tile into records stay one record.
        SplitCase{"short_tail", Concat({kA, Hex("0102")}), {Concat({kA, Hex("0102")})}},
        SplitCase{"size_beyond_end", Hex("0100000010000000"), {Hex("0100000010000000")}},
        SplitCase{"five_bytes", Hex("0102030405"), {Hex("0102030405")}},
        SplitCase{"head_only_record", Hex("090000000000"), {Hex("090000000000")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluKey, IsTheFirstFourBytesLittleEndian) {
    EXPECT_EQ(scalesim::PluKey(Hex("78563412FF")), 0x12345678u);
    // Missing high bytes count as zero, so 01 02 gives 0x0201 and an empty record gives key 0.
    EXPECT_EQ(scalesim::PluKey(Hex("0102")), 0x0201u);
    EXPECT_EQ(scalesim::PluKey({}), 0u);
}

TEST(PluFields, DecodeEveryField) {
    Product p;
    p.name = "ABC";
    p.sostav = "xy";
    p.message = "m";
    // A negative price shows that the four bytes are read as a signed number.
    p.price = -3;
    const auto f = scalesim::DecodePluFields(Record(p));
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["key"].AsInt(), 7);
    // 47 fixed bytes plus 3 + 2 + 1 bytes of text.
    EXPECT_EQ((*f)["size"].AsInt(), 53);
    EXPECT_EQ((*f)["etikettype"].AsInt(), 1);
    EXPECT_EQ((*f)["barcoetipe"].AsInt(), 2);
    EXPECT_EQ((*f)["prefix"].AsInt(), 22);
    EXPECT_EQ((*f)["price"].AsInt(), -3);
    EXPECT_EQ((*f)["tare"].AsInt(), 5);
    EXPECT_EQ((*f)["code"].AsInt(), 1234);
    EXPECT_EQ((*f)["datereal"].AsString(), "24-12-31 23:59:58");
    EXPECT_EQ((*f)["dategoden"].AsInt(), 14400);
    EXPECT_EQ((*f)["sertificat"].AsString(), "ABCD");
    EXPECT_EQ((*f)["group"].AsInt(), 3);
    EXPECT_EQ((*f)["name"].AsString(), "ABC");
    EXPECT_EQ((*f)["sostav"].AsString(), "xy");
    EXPECT_EQ((*f)["message"].AsString(), "m");
}

TEST(PluFields, TextsComeFromTheEightBitCodePage) {
    const std::u16string name = u"\u0425\u043B\u0435\u0431";  // "Khleb" in Cyrillic letters
    Product p;
    p.name = platform::ToAnsi(name);
    const auto f = scalesim::DecodePluFields(Record(p));
    ASSERT_TRUE(f);
    // The expected text is made from the stored bytes, not from the original string, so the test
    // also holds where the system's code page has no Cyrillic letters and the conversion loses
    // them.
    EXPECT_EQ((*f)["name"].AsString(), platform::ToUtf8(platform::FromAnsi(p.name)));
}

TEST(PluFields, EmptyTextsGiveTheSmallestRecord) {
    const Bytes r = Record(Product{});
    // 44 fixed bytes, 3 length bytes, 5 bytes of terminators and the closing byte.
    ASSERT_EQ(r.size(), 53u);
    const auto f = scalesim::DecodePluFields(r);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["name"].AsString(), "");
}

struct Broken {
    const char* name;
    // Damages a valid record in place. Starting from a good one means that the refusal comes from
    // this change.
    std::function<void(Bytes&)> spoil;
};

class PluFieldsRefuse : public ::testing::TestWithParam<Broken> {};

TEST_P(PluFieldsRefuse, ARecordOutOfLayout) {
    Product p;
    p.name = "ABC";
    Bytes r = Record(p);
    GetParam().spoil(r);
    EXPECT_FALSE(scalesim::DecodePluFields(r));
}

// The offsets belong to the name "ABC": its length is at 44, its text at 45 to 47 and its 0D at
// 48. A length of 200 runs past the 56 bytes, and 52 bytes is one less than the smallest record.
INSTANTIATE_TEST_SUITE_P(Records, PluFieldsRefuse,
                         ::testing::Values(Broken{"length_byte", [](Bytes& r) { r.back() ^= 1; }},
                                           Broken{"name_terminator",
                                                  [](Bytes& r) { r[48] = 0x0A; }},
                                           Broken{"size_field", [](Bytes& r) { r[4] += 1; }},
                                           Broken{"name_length", [](Bytes& r) { r[44] = 200; }},
                                           Broken{"truncated", [](Bytes& r) { r.resize(52); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
