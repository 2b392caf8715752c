// Goods uploads through the whole stack: host call -> add-in -> scale library -> TCP or serial
// line -> the simulated scale, whose stored records and received frames are compared with what
// the goods table says.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/codepage.h"
#include "platform/unicode.h"

namespace e2e {
namespace {

// Runs each upload scenario against a simulated scale, once per link, and compares what the scale
// stored, which frames it received, and what the driver logged and reports through LastError. A
// test starts the scale, then the driver, then opens a session, because uploads and clears go out
// under the deviceId that opening yields. Goods rows come from Record or Simple and are joined by
// Table; the bytes expected of them are either written out as hex or built by Plu. The driver's
// running count of loaded records lasts from Open to Close, so several tests read it again after a
// second upload.
class GoodsUpload : public OverEachLink {};

// Cases that use this rest on platform::ToAnsi for their expected bytes; the Russian case in
// RecordCases spells its Windows-1251 bytes out instead.
std::string Ansi(const std::u16string& text) {
    return platform::ToAnsi(text);
}

// Both texts are only the first part of a reported description: a "\r" and the failing row,
// exactly as it was sent, follow.
const std::u16string kReadWriteText = u"[-4] ERROR_READ_WRITE. ОШИБКА обмена данными с весами";
const std::u16string kInvalidArgText = u"[-1] ERROR_INVALID_ARG. ОШИБКА: неверные параметры вызова";

// One goods row, the two settings it is uploaded under, and the bytes that must come of it.
struct RecordCase {
    const char* label;
    int32_t articleSelect;  // PLUArticleSelect
    int32_t priceDelim;     // FPriceDelim
    std::u16string record;
    std::string expected;  // the record's hex, as the scale must store it
};

// The record of a case from its field values: etikettype 1 and barcoetipe 2, as the driver is
// set up; the weighed prefix is 21, the piece one 20.
std::string Plu(uint32_t key, int32_t price, int32_t code, int32_t minutes, std::string name = {},
                std::string sostav = {}, uint8_t prefix = 20) {
    PluFields f;
    f.key = key;
    f.prefix = prefix;
    // In units of the last decimal kept: "12,50" is 1250 with FPriceDelim 2, and "1 234,5" is 1234
    // with FPriceDelim 0.
    f.price = price;
    f.code = code;
    // The goods table gives days and the record holds minutes, so ten days are 10 * 1440 = 14400.
    f.dategoden = minutes;
    f.name = std::move(name);
    f.sostav = std::move(sostav);
    return PluRecordHex(f);
}

// The first three cases are literal hex, so they check the layout independently of PluRecordHex.
// The size field leaves out the key and itself: 53 bytes give 53 - 6 = 47, or 2F. The last byte is
// the whole length less one: 52, or 34. The name ABC adds three to both, giving 32 and 37.
std::vector<RecordCase> RecordCases() {
    // A text is stored behind a single length byte, so 255 is the longest it can describe. Both
    // letters take one byte each in Windows-1251.
    const std::u16string n255(255, u'Ж');
    const std::u16string c255(255, u'z');
    return {
        {"empty texts: 53 bytes, size 47, length byte 34", 0, 2,
         Record(u"1", u"", u"", u"1", u"1", u"0", u"false"),
         HexOf("01 00 00 00 | 2F 00 | 00 00 | 01 | 02 | 14 | 64 00 00 00 | 00 00 00 00 |"
               "01 00 00 00 | 00 00 00 00 00 00 | 00 00 00 00 00 00 | 20 20 20 20 | 00 00 |"
               "00 00 00 | 00 0D 00 | 00 0D 00 | 00 0D | 34")},
        {"name ABC: 56 bytes, size 50", 0, 2, Record(u"2", u"ABC", u"", u"2", u"1", u"0", u"0"),
         HexOf("02 00 00 00 | 32 00 | 00 00 | 01 | 02 | 14 | 64 00 00 00 | 00 00 00 00 |"
               "02 00 00 00 | 00 00 00 00 00 00 | 00 00 00 00 00 00 | 20 20 20 20 | 00 00 |"
               "00 00 00 | 03 41 42 43 0D 00 | 00 0D 00 | 00 0D | 37")},
        {"Russian texts in Windows-1251, weighed", 0, 2,
         Record(u"3", u"Сыр Российский", u"Молоко, соль", u"1001", u"450,00", u"30", u"true"),
         HexOf("03 00 00 00 | 49 00 | 00 00 | 01 | 02 | 15 | C8 AF 00 00 | 00 00 00 00 |"
               "E9 03 00 00 | 00 00 00 00 00 00 | C0 A8 00 00 00 00 | 20 20 20 20 | 00 00 |"
               "00 00 00 | 0E D1 FB F0 20 D0 EE F1 F1 E8 E9 F1 EA E8 E9 0D 00 |"
               "0C CC EE EB EE EA EE 2C 20 F1 EE EB FC 0D 00 | 00 0D | 4E")},
        {"price 2,00 is C8 00 00 00; ten days are 14400 minutes", 0, 2,
         Record(u"4", u"a", u"", u"4", u"2,00", u"10", u"0"), Plu(4, 200, 4, 14400, "a")},
        {"keyed by the goods code: code 5, PLU 7", 1, 2,
         Record(u"7", u"", u"", u"5", u"2", u"10", u"1"), Plu(5, 200, 5, 14400, "", "", 21)},
        {"price with a comma", 0, 2, Record(u"8", u"b", u"", u"8", u"12,50", u"1", u"0"),
         Plu(8, 1250, 8, 1440, "b")},
        {"price with a point", 0, 2, Record(u"9", u"b", u"", u"9", u"12.50", u"1", u"0"),
         Plu(9, 1250, 9, 1440, "b")},
        {"1 234,5 without decimals: the half goes to the even 1234", 0, 0,
         Record(u"10", u"c", u"", u"10", u"1 234,5", u"1", u"0"), Plu(10, 1234, 10, 1440, "c")},
        {"1 235,5 with a no-break space, without decimals: the half goes to the even 1236", 0, 0,
         Record(u"11", u"c", u"", u"11", u"1\u00a0235,5", u"1", u"0"),
         Plu(11, 1236, 11, 1440, "c")},
        {"a price that is no number is 0, and the record still goes", 0, 2,
         Record(u"12", u"d", u"", u"12", u"цена", u"1", u"0"), Plu(12, 0, 12, 1440, "d")},
        {"ShelfLife 3 is 4320 minutes; TRUE takes the weighed prefix", 0, 2,
         Record(u"13", u"e", u"", u"13", u"1", u"3", u"TRUE"), Plu(13, 100, 13, 4320, "e", "", 21)},
        {"a negative shelf life is sign-extended", 0, 2,
         Record(u"14", u"f", u"", u"14", u"1", u"-1", u"0"), Plu(14, 100, 14, -1440, "f")},
        {"integers lose their blanks; a code that is no number is 0", 0, 2,
         Record(u" 4\u00a0001 ", u"g", u"", u"код", u"1", u" 2 ", u"0"),
         Plu(4001, 100, 0, 2880, "g")},
        {"a PLU beyond 32 bits keeps its low 32 bits", 0, 2,
         Record(u"4294967396", u"h", u"", u"15", u"1", u"1", u"0"), Plu(100, 100, 15, 1440, "h")},
        {"XML escapes stand for their characters", 0, 2,
         Record(u"16", u"Сок &quot;Добрый&quot; &amp; №1", u"&lt;вода&gt;", u"16", u"1", u"1",
                u"0"),
         Plu(16, 100, 16, 1440, Ansi(u"Сок \"Добрый\" & №1"), Ansi(u"<вода>"))},
        {"the longest texts: 255 characters each", 0, 2,
         Record(u"17", n255, c255, u"17", u"1", u"1", u"0"),
         Plu(17, 100, 17, 1440, Ansi(n255), Ansi(c255))},
    };
}

TEST_P(GoodsUpload, TheScaleStoresEachRecordByteForByte) {
    StartScale(link);
    StartDriver(link);
    ASSERT_TRUE(OpenSession());
    const std::vector<RecordCase> cases = RecordCases();
    std::set<std::string> keys;
    for (const RecordCase& c : cases) {
        // The first eight hex digits are the record's four key bytes. Two cases with one key would
        // share a place in the scale's table, and the comparison by key below could no longer tell
        // them apart.
        ASSERT_TRUE(keys.insert(c.expected.substr(0, 8)).second) << c.label << ": key twice";
        SCOPED_TRACE(c.label);
        // Both settings are given for each row while the session stays open, so no row depends on
        // the values an earlier one used.
        Set(u"PLUArticleSelect", Value::Int32(c.articleSelect));
        Set(u"FPriceDelim", Value::Int32(c.priceDelim));
        // Each row is a package of its own, sent in the order of the cases, which is why frame i
        // can be matched with case i below.
        EXPECT_TRUE(Upload(Table({c.record}), u"LAST"));
        EXPECT_EQ(LastError().first, 0);
    }

    const std::map<uint32_t, std::string> held = PluTable();
    EXPECT_EQ(held.size(), cases.size());
    const std::vector<Json> frames = Requests("CMD_TCP_DFILE");
    // Must stop the test on a mismatch, since the loop indexes frames by case.
    ASSERT_EQ(frames.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const RecordCase& c = cases[i];
        SCOPED_TRACE(c.label);
        // The key is stored low byte first, so its byte pairs are put together in reverse: A1 0F
        // 00 00 reads as 00000FA1, which is PLU 4001.
        const uint32_t key =
            static_cast<uint32_t>(std::stoul(c.expected.substr(6, 2) + c.expected.substr(4, 2) +
                                                 c.expected.substr(2, 2) + c.expected.substr(0, 2),
                                             nullptr, 16));
        ASSERT_EQ(held.count(key), 1u);
        EXPECT_EQ(held.at(key), c.expected);
        // One frame per record, by this link: a one-chunk file of type 101 holding the record.
        const Json& frame = frames[i];
        EXPECT_EQ(frame["via"].AsString(), link == Link::Tcp ? "tcp" : "serial");
        // Two hex digits make one byte.
        const size_t size = c.expected.size() / 2;
        EXPECT_EQ(frame["header"]["type"].AsInt(), 101);
        EXPECT_EQ(frame["header"]["nums"].AsInt(), 1);
        EXPECT_EQ(frame["header"]["cur"].AsInt(), 1);
        EXPECT_EQ(frame["header"]["len"].AsInt(), static_cast<int64_t>(size));
        // Seven bytes precede the record: the type, two 16-bit ones for the chunk count and
        // number, and the length, low byte first. A 53-byte record has length bytes 35 00; the one
        // with two texts of 255 has 53 + 510 = 563 bytes, so 33 02. The braces build the string
        // from a list of characters, which keeps the zero bytes.
        const std::string header =
            ToHex(std::string{char(101), 1, 0, 1, 0, char(size & 0xFF), char(size >> 8)});
        EXPECT_EQ(frame["data"].AsString(), header + c.expected);
        EXPECT_EQ(frame["answer"].AsString(), "CMD_TCP_ACK_DFILE");
    }
}

TEST_P(GoodsUpload, PackagesCountFromOpenAndTheLastReportsTheTotal) {
    StartScale(link);
    StartDriver(link);
    ASSERT_TRUE(OpenSession());
    // Messages left over from opening are handled before the mark is taken, so that their log
    // lines do not mix with those of the uploads.
    DispatchHostMessages();
    const size_t before = LogSize();
    // Neither an empty status nor NEXT ends the series. The lower-case "last" does, so the case of
    // the letters must not matter.
    const std::u16string statuses[] = {u"", u"NEXT", u"last"};
    for (int package = 0; package < 3; ++package) {
        SCOPED_TRACE(package);
        EXPECT_TRUE(
            Upload(Table({Simple(2 * package + 1), Simple(2 * package + 2)}), statuses[package]));
    }
    const std::vector<std::string> log = LogSince(before);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.rfind("Successfully loaded", 0) == 0;
                            }),
              1);
    // The indexes below count back from the end and are unsigned, so a shorter log would wrap them
    // round.
    ASSERT_GE(log.size(), 3u);
    // This line counts the last package alone, while the next one counts everything since Open:
    // three packages of two.
    EXPECT_EQ(log[log.size() - 3], "Found 2 items ");
    EXPECT_EQ(log[log.size() - 2], "Successfully loaded 6 pieces");
    EXPECT_EQ(log[log.size() - 1], "True}");

    const std::map<uint32_t, std::string> held = PluTable();
    EXPECT_EQ(held.size(), 6u);
    for (uint32_t key = 1; key <= 6; ++key) EXPECT_EQ(held.count(key), 1u) << key;
    EXPECT_EQ(Requests("CMD_TCP_DFILE").size(), 6u);

    // Close and Open start the count again.
    EXPECT_EQ(Call(u"Close", {deviceId}).ret, Value::Bool(true));
    ASSERT_TRUE(OpenSession());
    EXPECT_TRUE(Upload(Table({Simple(7)}), u"LAST"));
    // Read before any LastError call, which would log a line of its own and move the total away
    // from the second place from the end.
    const std::vector<std::string> after = LogMessages();
    EXPECT_EQ(after[after.size() - 2], "Successfully loaded 1 pieces");
}

TEST_P(GoodsUpload, TheScaleRefusesTheSecondOfThreeRecords) {
    // Only the second file frame is refused; the third frame, from the later upload, is accepted.
    StartScale(link, {"--bad-dfile", "2"});
    StartDriver(link);
    ASSERT_TRUE(OpenSession());
    DispatchHostMessages();
    const std::u16string second = Record(u"2", u"Хлеб", u"", u"2", u"1", u"1", u"0");
    EXPECT_FALSE(Upload(Table({Simple(1), second, Simple(3)}), u"LAST"));
    // The row is the refused one, so the user can see which of the three goods failed.
    const std::u16string description = kReadWriteText + u"\r" + second;
    EXPECT_EQ(LastError(), std::make_pair(-4, description));
    const std::vector<std::string> log = LogMessages();
    ASSERT_GE(log.size(), 3u);
    // The failure, the closing line, then GetLastError's own line.
    EXPECT_EQ(log[log.size() - 3], platform::ToUtf8(description));
    EXPECT_EQ(log[log.size() - 2], "False}");

    // The first stays in the scale, the refused one is not kept, the third was never sent.
    const std::map<uint32_t, std::string> held = PluTable();
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(held.count(1), 1u);
    const std::vector<Json> frames = Requests("CMD_TCP_DFILE");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["answer"].AsString(), "CMD_TCP_ACK_DFILE");
    EXPECT_EQ(frames[1]["answer"].AsString(), "CMD_TCP_BAD_DFILE");

    // The count kept the first record.
    EXPECT_TRUE(Upload(Table({Simple(4)}), u"LAST"));
    // The total is 2: record 1, accepted before the refusal, and record 4. A failed upload does
    // not reset the count.
    const std::vector<std::string> after = LogMessages();
    EXPECT_EQ(after[after.size() - 2], "Successfully loaded 2 pieces");
    EXPECT_EQ(PluTable().size(), 2u);
}

TEST_P(GoodsUpload, ClearGoodsEmptiesTheScaleAndLogsTheMaskItAnswers) {
    // Files 0, 1 and 3 present; clearing table 1 (bit 0) leaves 0x0A.
    StartScale(link, {"--mask", "11"});
    StartDriver(link);
    ASSERT_TRUE(OpenSession());
    ASSERT_TRUE(Upload(Table({Simple(1), Simple(2)}), u"LAST"));
    // Makes sure there is something to clear, or the empty table at the end would prove nothing.
    ASSERT_EQ(PluTable().size(), 2u);
    const size_t before = LogSize();
    EXPECT_TRUE(Clear());
    EXPECT_EQ(LastError().first, 0);
    // Clear may return before the scale has answered, so both the answer and the mask line are
    // waited for.
    ASSERT_TRUE(WaitForAnswered("CMD_TCP_RESET_FILES"));
    EXPECT_TRUE(WaitForLogLine("Mask: 0x0A"));
    const std::vector<std::string> log = LogSince(before);
    ASSERT_GE(log.size(), 2u);
    // The call's own two lines come first and together; the mask is logged only after the call has
    // closed its entry.
    EXPECT_EQ(log[0], "ClearGoods {DeviceID=" + deviceId.bytes);
    EXPECT_EQ(log[1], "True}");

    const std::vector<Json> resets = Requests("CMD_TCP_RESET_FILES");
    ASSERT_EQ(resets.size(), 1u);
    // Bit 0 alone is asked for. The scale started with 11, binary 1011, and keeps 1010, which is
    // 10.
    EXPECT_EQ(resets[0]["header"]["mask"].AsInt(), 1);
    EXPECT_EQ(resets[0]["via"].AsString(), link == Link::Tcp ? "tcp" : "serial");
    EXPECT_TRUE(PluTable().empty());
    EXPECT_EQ(ScaleDump()["mask"].AsInt(), 10);
}

TEST_P(GoodsUpload, AfterCloseTheLibraryRefusesTheOldDeviceId) {
    StartScale(link);
    StartDriver(link);
    ASSERT_TRUE(OpenSession());
    EXPECT_EQ(Call(u"Close", {deviceId}).ret, Value::Bool(true));
    EXPECT_EQ(LastError().first, 0);
    const std::u16string record = Simple(1);
    EXPECT_FALSE(Upload(Table({record}), u"LAST"));
    // The refusal comes with -1, unlike the -4 of a refusing scale, but has the same shape: text,
    // "\r", row. No frame goes out.
    EXPECT_EQ(LastError(), std::make_pair(-1, kInvalidArgText + u"\r" + record));
    EXPECT_TRUE(Requests("CMD_TCP_DFILE").empty());
}

// The scale's arguments decide what becomes of the second record; the other fields follow from
// that. Two frames are expected either way, because the third record is never sent.
struct UnpackableCase {
    const char* label;
    std::vector<std::string> scaleArgs;
    int32_t code;
    bool refusalReported;  // the second record's refusal, else the third's own failure
    size_t held;           // records the scale keeps
    size_t frames;         // CMD_TCP_DFILE frames it got
};

// The library asks for each record while the scale answers the one before, so the third record
// is made, and found unpackable, before the second is settled: what is reported is still the
// first failure in the table's order, and the count keeps every record the scale accepted.
TEST_P(GoodsUpload, ARecordThatCannotBePackedAfterOthers) {
    const UnpackableCase cases[] = {
        {"the second accepted: the third's failure", {}, -99, false, 2, 2},
        {"the second refused: its refusal", {"--bad-dfile", "2"}, -4, true, 1, 2},
    };
    const std::u16string second = Record(u"2", u"Хлеб", u"", u"2", u"1", u"1", u"0");
    // Both texts are far beyond 255 characters. The 300-character name in the emulator test fails
    // with the same code, -99, but with a different text.
    const std::u16string tooLong =
        Record(u"3", std::u16string(600, u'Д'), std::u16string(400, u'x'), u"3", u"1", u"1", u"0");
    for (const UnpackableCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has its own scale, driver and session, so frames and totals are those of one
        // case.
        StartScale(link, c.scaleArgs);
        StartDriver(link);
        ASSERT_TRUE(OpenSession());
        DispatchHostMessages();
        // The fourth row is good but comes after the failure, so it must not reach the scale.
        EXPECT_FALSE(Upload(Table({Simple(1), second, tooLong, Simple(4)}), u"LAST"));
        const std::u16string description =
            c.refusalReported ? kReadWriteText + u"\r" + second : u"Ошибка формата записи в файле!";
        EXPECT_EQ(LastError(), std::make_pair(c.code, description));
        EXPECT_EQ(PluTable().size(), c.held);
        EXPECT_EQ(Requests("CMD_TCP_DFILE").size(), c.frames);

        EXPECT_TRUE(Upload(Table({Simple(5)}), u"LAST"));
        const std::vector<std::string> log = LogMessages();
        ASSERT_GE(log.size(), 2u);
        // The records held from the failed upload plus this one: 3 in the first case, 2 in the
        // second.
        EXPECT_EQ(log[log.size() - 2],
                  "Successfully loaded " + std::to_string(c.held + 1) + " pieces");
        EXPECT_EQ(Call(u"Close", {deviceId}).ret, Value::Bool(true));
    }
}

// Each GoodsUpload test runs once over TCP and once over the serial line, with LinkName naming the
// runs.
INSTANTIATE_TEST_SUITE_P(Links, GoodsUpload, ::testing::Values(Link::Tcp, Link::Serial), LinkName);

// The emulator packs and checks with the real library loaded, and nothing reaches the scale.
TEST_F(EndToEnd, TheEmulatorSendsNothing) {
    // The scale runs here only as a witness: its dump must show no request and no connection.
    StartScale(Link::Tcp);
    StartDriver(Link::Tcp, true);
    const auto [opened, id] = Open();
    EXPECT_TRUE(opened);
    EXPECT_EQ(id, Value::Str("0"));
    const size_t before = LogSize();
    EXPECT_TRUE(Upload(Table({Simple(1), Simple(2), Simple(3)}), u"LAST"));
    EXPECT_EQ(LastError().first, 0);
    const std::vector<std::string> log = LogSince(before);
    // The emulator counts records as loaded although none leaves the driver.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Successfully loaded 3 pieces"), 1);
    EXPECT_TRUE(Clear());
    const v8host::CallResult test = Call(u"DeviceTest", {Value::Empty(), Value::Empty()});
    EXPECT_EQ(test.ret, Value::Bool(true));
    EXPECT_EQ(test.params[0], Value::WStr(u"Ok: Весы ответили!"));
    EXPECT_EQ(Call(u"Close", {id}).ret, Value::Bool(true));
    EXPECT_EQ(LastError().first, 0);
    // Checked after the upload, the clear, the device test and Close, so it covers them all.
    EXPECT_EQ(ScaleDump()["requests"].size(), 0u);
    EXPECT_EQ(ScaleDump()["connections"].AsInt(), 0);

    // The records are still checked.
    EXPECT_FALSE(
        Upload(Table({Record(u"1", std::u16string(300, u'a'), u"", u"1", u"1", u"1", u"0")}), u""));
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"Ошибка чтения записи из файла!")));
}

}  // namespace
}  // namespace e2e
