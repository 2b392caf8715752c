// The goods upload and clearing through the host's tables, against the recording stand-in of the
// scale library: the PLU bytes the library receives, the package count, what the host and the
// log are told on every kind of failure, and the emulator mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_host.h"
#include "guarded_memory.h"
#include "host_goods_table.h"

using v8host::Value;

namespace {

// Cuts at each separator and keeps empty parts: "a||b" gives "a", "" and "b", and a text ending in
// the separator gives a last empty part. Empty text gives one empty part, never an empty list,
// which is why Calls drops a trailing empty entry.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The host's descriptions are UTF-16 while the log lines are compared as bytes, so an expected
// description passes through here before it is held against the log.
std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

// Hex as the stand-in writes buffers, from bytes written with blanks and "|" between them.
std::string HexOf(std::string_view spaced) {
    std::string out;
    for (const char c : spaced) {
        if (c == ' ' || c == '|') continue;
        // Only A to F are turned to lower case, since the recording is compared as plain text: "C8
        // AF | 00" becomes "c8af00".
        out += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    return out;
}

// Arguments as a host may pass them: each text with its length and nothing after it, ending
// where readable memory ends, so that a read past its length faults.
class CountedArguments {
  public:
    CountedArguments& Wide(std::u16string_view text) {
        const GuardedBytes& units = Keep(text);
        v8host::abi::TVariant v = v8host::EmptyVariant();
        v.wstr.pwstrVal = units.units();
        // The length is in UTF-16 units, not bytes, and no terminator is counted.
        v.wstr.wstrLen = static_cast<uint32_t>(text.size());
        v.vt = v8host::abi::kVtWStr;
        variants_.push_back(v);
        return *this;
    }
    CountedArguments& Narrow(std::string_view text) {
        const GuardedBytes& bytes = Keep(text);
        v8host::abi::TVariant v = v8host::EmptyVariant();
        v.str.pstrVal = bytes.data();
        v.str.strLen = static_cast<uint32_t>(text.size());
        v.vt = v8host::abi::kVtStr;
        variants_.push_back(v);
        return *this;
    }
    CountedArguments& Int32(int32_t value) {
        v8host::abi::TVariant v = v8host::EmptyVariant();
        v.lVal = value;
        v.vt = v8host::abi::kVtInt32;
        variants_.push_back(v);
        return *this;
    }
    // Take this pointer only after the last argument is added, because a later push_back may move
    // the array.
    v8host::abi::TVariant* data() { return variants_.data(); }
    long count() const { return static_cast<long>(variants_.size()); }

  private:
    // Stores the text for as long as this object lives and returns the stored block, whose address
    // goes into the variant. Each block is held through a unique_ptr, so growth of the vector
    // moves the pointers and not the blocks that earlier variants point to.
    template <typename Text>
    const GuardedBytes& Keep(Text text) {
        texts_.push_back(std::make_unique<GuardedBytes>(text));
        return *texts_.back();
    }
    std::vector<std::unique_ptr<GuardedBytes>> texts_;
    // These variants only borrow their texts from texts_, so they are not cleared with the host's
    // memory calls as a result variant is.
    std::vector<v8host::abi::TVariant> variants_;
};

const std::u16string kNoCodeText = u"[-99] ошибка инициализации";
const std::u16string kReadWriteText = u"[-4] ERROR_READ_WRITE. ОШИБКА обмена данными с весами";
// The driver appends the whole table text after the trailing "\r", so tests build the expected
// description as this constant plus the exact table they sent.
const std::u16string kLoadingError =
    u"Loading error. XML structure error or missing parameters: ChildNodes.NodeName=Table\r";

using goodstable::Record;
using goodstable::Simple;
using goodstable::Table;

// Gives each test a driver pointed at the recording library and reads back two traces: the library
// calls from recording_, one per line with fields split by "|", and the driver's own log. Both
// files only grow during a test, so tests note a size before the call of interest and look at what
// follows.
class GoodsTest : public DriverTest {
  protected:
    // Sets the library path and the recording file but does not start the driver. Connect does
    // that, or the test itself, which leaves room to replace the path first, as the test without
    // the library does.
    void SetUp() override {
        DriverTest::SetUp();
        ApplyDllPath(scratch, DllPathSetting::Text(FixtureZelDir(u"full")));
        recording_ = scratch.path() + u"calls.log";
        testsupport::SetEnv(u"ZEL_FIXTURE_LOG", recording_);
    }
    void TearDown() override {
        DriverTest::TearDown();
        // Environment variables belong to the process, so an answer left set would also steer the
        // tests that run after this one. They are cleared after the base TearDown, which therefore
        // still runs with them in place. A name entered twice is simply cleared twice.
        for (const std::u16string& name : answered_) testsupport::SetEnv(name, std::nullopt);
        testsupport::SetEnv(u"ZEL_FIXTURE_LOG", std::nullopt);
    }

    // The results of an export's calls in order, the last repeating.
    void Answer(const std::u16string& exportName, const std::u16string& values) {
        // The variable is the prefix plus the export's full name, so the answers for Zel_SendPLU
        // are read from ZEL_FIXTURE_Zel_SendPLU.
        const std::u16string name = u"ZEL_FIXTURE_" + exportName;
        testsupport::SetEnv(name, values);
        answered_.push_back(name);
    }

    // An object with logging on and the upload's settings, connected over TCP/IP to device 7.
    void Connect(int32_t portType = 1) {
        Start();
        EnableLog();
        Set(u"PortType", Value::Int32(portType));
        Set(u"IP", Value::WStr(u"10.0.0.7"));
        Set(u"TCPPort", Value::WStr(u"5001"));
        Set(u"Timeout", Value::Int32(0));
        // Two decimals turn a price of 450,00 into 45000. The two prefixes below show up in the
        // records as hex 15 for weighed goods (21) and 14 for piece goods (20).
        Set(u"FPriceDelim", Value::Int32(2));
        Set(u"PrefixWeight", Value::Int32(21));
        Set(u"PrefixPiece", Value::Int32(20));
        Set(u"NEtiket", Value::Int32(1));
        Set(u"NBarcode", Value::Int32(2));
        Set(u"PLUArticleSelect", Value::Int32(0));
        const v8host::CallResult open = Call(u"Open", {Value::Empty()});
        ASSERT_EQ(open.ret, Value::Bool(true));
        deviceId = open.params[0];
        // Without this the connected message of Open could land after a test has taken LogSize and
        // break the exact comparisons of log lines.
        Settle();
    }

    // Lets the completion messages that have arrived run now (the connected message of Open),
    // so that they do not stand among the lines of the call a test looks at.
    void Settle() {
#ifdef _WIN32
        testsupport::PumpMessages();
#endif
        Call(u"GetVersion", {});
    }

    v8host::CallResult Upload(const std::u16string& table, const std::u16string& status) {
        return Call(u"UploadGoods", {deviceId, Value::WStr(table), Value::WStr(status)});
    }
    // The method called straight through the host's table with those arguments; its result.
    Value CallCounted(std::u16string_view method, CountedArguments& args) {
        const long number = host->FindMethod(method);
        v8host::abi::TVariant result = v8host::EmptyVariant();
        EXPECT_TRUE(
            host->LanguageExtender().CallAsFunc(host->InterfaceSelf(v8host::abi::kLanguageExtender),
                                                number, &result, args.data(), args.count()));
        // The Value has to be made before the variant is cleared, because clearing releases what
        // the result holds.
        const Value value = v8host::FromVariant(result);
        v8host::ClearVariant(result, host->Memory());
        return value;
    }
    v8host::CallResult Clear(const Value& id) {
        return Call(u"ClearGoods", {id});
    }

    // GetLastError: the code and the description.
    std::pair<int32_t, std::u16string> LastError() {
        const v8host::CallResult last = Call(u"GetLastError", {Value::Empty()});
        EXPECT_EQ(last.ret.type, v8host::ValueType::Int32);
        return {last.ret.integer, last.params[0].wstr};
    }

    std::vector<std::string> Calls() const {
        // Each call ends in a newline, so the split leaves one empty part at the end. An empty
        // recording gives a single empty part, and dropping it yields an empty list.
        std::vector<std::string> calls = Split(testsupport::ReadFileBytes(recording_), '\n');
        if (!calls.empty() && calls.back().empty()) calls.pop_back();
        return calls;
    }
    std::vector<std::string> CallsOf(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& call : Calls()) {
            // The "|" is part of the match so that a name which merely begins with the wanted one
            // is not taken.
            if (call.rfind(name + "|", 0) == 0) found.push_back(call);
        }
        return found;
    }
    // The records the library was given: hex, with the size argument checked against them.
    std::vector<std::string> SentRecords() const {
        std::vector<std::string> records;
        for (const std::string& call : CallsOf("Zel_SendPLU")) {
            const std::vector<std::string> f = Split(call, '|');
            EXPECT_EQ(f.size(), 4u) << call;
            // EXPECT does not stop the function, so a malformed line is skipped here before its
            // fields are indexed.
            if (f.size() != 4) continue;
            EXPECT_EQ(f[1], "7") << "the device of the session";
            // Two hex digits stand for one byte, so a record of 158 digits must come with the size
            // 79.
            EXPECT_EQ(std::to_string(f[2].size() / 2), f[3]) << "the size argument";
            records.push_back(f[2]);
        }
        return records;
    }
    std::vector<std::string> LogSince(size_t from) const {
        const std::vector<std::string> log = LogMessages();
        // The clamp keeps the start within the log if it holds fewer lines than the noted size.
        // The result is then empty.
        return {log.begin() + static_cast<ptrdiff_t>(std::min(from, log.size())), log.end()};
    }
    size_t LogSize() const {
        return LogMessages().size();
    }

    // Starts as "7" so that a test which never connects still has an id to pass. Connect replaces
    // it with the id Open returned.
    Value deviceId = Value::Str("7");
    std::u16string recording_;
    std::vector<std::u16string> answered_;
};

// Two goods as the host sends them, byte for byte as the scale gets them (Windows-1251 texts).
TEST_F(GoodsTest, UploadsASmallTable) {
    Connect();
    EXPECT_EQ(deviceId, Value::Str("7"));
    const size_t before = LogSize();
    const std::u16string table =
        Table({Record(u"1", u"Сыр Российский", u"Молоко, соль", u"1001", u"450,00", u"30", u"true"),
               Record(u"2", u"Хлеб", u"", u"2002", u"35.5", u"3", u"false")});
    const v8host::CallResult upload = Upload(table, u"LAST");
    EXPECT_EQ(upload.ret, Value::Bool(true));

    // Numbers are little-endian: C8 AF 00 00 is 45000, the price 450,00 with two decimals, E9 03
    // is the code 1001, and C0 A8 is 43200, the 30 days in minutes. Each text has its length in
    // front, here 0E for the 14 letters of the name.
    const std::string weighed = HexOf(
        "01 00 00 00 | 49 00 | 00 00 | 01 | 02 | 15 | C8 AF 00 00 | 00 00 00 00 | E9 03 00 00 |"
        "00 00 00 00 00 00 | C0 A8 00 00 00 00 | 20 20 20 20 | 00 00 | 00 00 00 |"
        "0E D1 FB F0 20 D0 EE F1 F1 E8 E9 F1 EA E8 E9 0D 00 |"
        "0C CC EE EB EE EA EE 2C 20 F1 EE EB FC 0D 00 | 00 0D | 4E");
    // The price 35.5 is written with a dot where the first record has a comma, and both are read:
    // DE 0D is 3550. Three days give E0 10, or 4320 minutes. The empty description still takes
    // three bytes, 00 0D 00.
    const std::string piece = HexOf(
        "02 00 00 00 | 33 00 | 00 00 | 01 | 02 | 14 | DE 0D 00 00 | 00 00 00 00 | D2 07 00 00 |"
        "00 00 00 00 00 00 | E0 10 00 00 00 00 | 20 20 20 20 | 00 00 | 00 00 00 |"
        "04 D5 EB E5 E1 0D 00 | 00 0D 00 | 00 0D | 38");
    EXPECT_EQ(SentRecords(), (std::vector<std::string>{weighed, piece}));

    // The whole list is compared, so one extra line fails the test. LastError comes after it
    // because it would add a line.
    EXPECT_EQ(LogSince(before), (std::vector<std::string>{
                                    "UploadGoods {DeviceID=7, PackageStatus=LAST",
                                    "Found 2 items ",
                                    "Successfully loaded 2 pieces",
                                    "True}",
                                }));
    EXPECT_EQ(LastError().first, 0);
}

TEST_F(GoodsTest, KeyedByGoodsCode) {
    Connect();
    // Set after Open and still effective, so the upload uses the value current at the time of the
    // call. With 1 the record begins with the goods code 5 instead of the PLU 7.
    Set(u"PLUArticleSelect", Value::Int32(1));
    ASSERT_EQ(Upload(Table({Record(u"7", u"", u"", u"5", u"2", u"10", u"1")}), u"").ret,
              Value::Bool(true));
    const std::vector<std::string> sent = SentRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 8), "05000000");
    // Offsets are written as byte position times two because the record is hex text. The price
    // starts at byte 11.
    EXPECT_EQ(sent[0].substr(2 * 11, 8), "c8000000");       // price 2,00 -> 200
    EXPECT_EQ(sent[0].substr(2 * 19, 8), "05000000");       // code
    EXPECT_EQ(sent[0].substr(2 * 29, 12), "403800000000");  // 10 days
    EXPECT_EQ(sent[0].substr(2 * 10, 2), "15");             // weighed: prefix 21
    // With both texts empty a record is 53 bytes, which is the 57-byte bread record of the small
    // table less the four letters of its name.
    EXPECT_EQ(sent[0].size(), 2u * 53);
}

// The count runs across packages: three uploads of two goods end in one report of 6. Neither the
// empty status nor NEXT produces a report, and "last" in lower case works like LAST.
TEST_F(GoodsTest, PackagesCountFromOpenAndOnlyTheLastIsReported) {
    Connect();
    const size_t before = LogSize();
    const std::u16string statuses[] = {u"", u"NEXT", u"last"};
    for (int package = 0; package < 3; ++package) {
        // Gives PLU numbers 1 and 2, then 3 and 4, then 5 and 6, so no number repeats across the
        // packages.
        const v8host::CallResult upload =
            Upload(Table({Simple(2 * package + 1), Simple(2 * package + 2)}), statuses[package]);
        EXPECT_EQ(upload.ret, Value::Bool(true));
    }
    EXPECT_EQ(SentRecords().size(), 6u);
    const std::vector<std::string> log = LogSince(before);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Successfully loaded 6 pieces"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.rfind("Successfully loaded", 0) == 0;
                            }),
              1);
    ASSERT_GE(log.size(), 2u);
    // The very last line is "True}", so the report stands second from the end and the package's
    // own item count, 2 and not 6, just before it.
    EXPECT_EQ(log[log.size() - 2], "Successfully loaded 6 pieces");
    EXPECT_EQ(log[log.size() - 3], "Found 2 items ");

    // Close and Open start the count again.
    Call(u"Close", {deviceId});
    ASSERT_EQ(Call(u"Open", {Value::Empty()}).ret, Value::Bool(true));
    Upload(Table({Simple(9)}), u"LAST");
    EXPECT_EQ(LogMessages()[LogSize() - 2], "Successfully loaded 1 pieces");
}

TEST_F(GoodsTest, TheSecondOfThreeRecordsRefusedByTheScale) {
    Connect();
    // The first call answers 0 and is accepted, the second answers -4. The refused call is
    // recorded too, which is why two records are expected below and not one.
    Answer(u"Zel_SendPLU", u"0,-4");
    const std::u16string second = Record(u"2", u"Хлеб", u"", u"2", u"1", u"1", u"0");
    const v8host::CallResult upload = Upload(Table({Simple(1), second, Simple(3)}), u"LAST");
    EXPECT_EQ(upload.ret, Value::Bool(false));
    // The first stays in the scale; nothing is sent after the refused one.
    EXPECT_EQ(SentRecords().size(), 2u);
    // A refusal by the scale reports the library's code and text, then "\r" and the XML of the
    // record concerned, so the host can tell which goods failed.
    const std::u16string description = kReadWriteText + u"\r" + second;
    EXPECT_EQ(LastError(), std::make_pair(-4, description));
    const std::vector<std::string> log = LogMessages();
    EXPECT_EQ(log[log.size() - 3], Utf8(description));
    EXPECT_EQ(log[log.size() - 2], "False}");

    // The count kept the first record.
    Answer(u"Zel_SendPLU", u"0");
    EXPECT_EQ(Upload(Table({Simple(4)}), u"LAST").ret, Value::Bool(true));
    EXPECT_EQ(LogMessages()[LogSize() - 2], "Successfully loaded 2 pieces");
}

// One bad table with what must follow from it. The field sent is the number of records that reach
// the library before the failure, since records are packed and sent one by one and the good ones
// ahead of a bad one are not held back.
struct FailureCase {
    const char* label;
    std::u16string table;
    std::u16string description;  // empty: the table's own text follows kLoadingError
    int32_t code;
    size_t sent;
};

TEST_F(GoodsTest, EveryFailureOfTheUpload) {
    // With the 400-letter description this makes 53 + 600 + 400 = 1053 bytes, over the limit of
    // 1024. The name is also too long for its one-byte length, yet the size message is expected,
    // so the size check comes first. The 256-letter name below stays under the limit at 309 bytes
    // but is one letter more than that byte can hold.
    const std::u16string longName(600, u'Д');
    const std::u16string malformed = u"<Table><Record PLU=\"1\"></Table>";
    const FailureCase cases[] = {
        {"no Record under Table", u"<Table></Table>", {}, -99, 0},
        {"records elsewhere", u"<Goods>" + Simple(1) + u"</Goods>", {}, -99, 0},
        {"not XML at all", malformed, {}, -99, 0},
        {"size over 1024, first record",
         Table({Record(u"1", longName, std::u16string(400, u'x'), u"1", u"1", u"1", u"0")}),
         u"Ошибка формата записи в файле!", -99, 0},
        {"size over 1024 after a sent record",
         Table({Simple(1),
                Record(u"2", longName, std::u16string(400, u'x'), u"1", u"1", u"1", u"0")}),
         u"Ошибка формата записи в файле!", -99, 1},
        {"record shorter than its size",
         Table({Simple(1), Record(u"2", std::u16string(256, u'я'), u"", u"1", u"1", u"1", u"0")}),
         u"Ошибка чтения записи из файла!", -99, 1},
        {"boolean that does not convert",
         Table({Record(u"1", u"a", u"b", u"1", u"1", u"1", u"да")}),
         u"'да' is not a valid boolean value", -99, 0},
        {"missing attribute", Table({Simple(1), u"<Record PLU=\"2\" Name=\"Хлеб\"/>"}),
         u"Missing attribute \"Description\" in record 2\r<Record PLU=\"2\" Name=\"Хлеб\"/>", -99,
         1},
    };
    Connect();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one connection and one recording, so each is judged by the growth since
        // its own start.
        const size_t sentBefore = SentRecords().size();
        const size_t before = LogSize();
        const v8host::CallResult upload = Upload(c.table, u"LAST");
        EXPECT_EQ(upload.ret, Value::Bool(false));
        const std::u16string description =
            c.description.empty() ? kLoadingError + c.table : c.description;
        // Must run before LogSince below, as the indexes from the end count the line it logs.
        EXPECT_EQ(LastError(), std::make_pair(c.code, description));
        EXPECT_EQ(SentRecords().size() - sentBefore, c.sent);
        const std::vector<std::string> log = LogSince(before);
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], "UploadGoods {DeviceID=7, PackageStatus=LAST");
        // The failure's text, the closing line, then GetLastError's own line.
        EXPECT_EQ(log[log.size() - 3], Utf8(description));
        EXPECT_EQ(log[log.size() - 2], "False}");
        // Even with status LAST and a record already sent, a failed upload must not report
        // success.
        EXPECT_EQ(std::count(log.begin(), log.end(), "Successfully loaded 1 pieces"), 0);
    }
}

TEST_F(GoodsTest, AnUnreadableTableIsLoggedWithTheParsersReason) {
    Connect();
    const size_t before = LogSize();
    Upload(u"<Table><Record PLU=\"1\"></Table>", u"");
    const std::vector<std::string> log = LogSince(before);
    ASSERT_GE(log.size(), 3u);
    // Only the fixed beginning is compared, because the reason after it comes from the parser in
    // use and its wording may differ between platforms. The next check makes sure that some reason
    // does follow.
    EXPECT_EQ(log[1].rfind("The goods table is not well-formed XML: ", 0), 0u) << log[1];
    EXPECT_GT(log[1].size(), std::string("The goods table is not well-formed XML: ").size());
    EXPECT_EQ(log[2], "Found 0 items ");
}

// A Record holding elements nested 100,000 deep (some 700 KB of well-formed XML): refused as a
// table that cannot be read, with the reason in the log, and the host lives on.
TEST_F(GoodsTest, ARecordNestedDeepIsRefused) {
    Connect();
    const std::u16string whole = Record(u"1", u"a", u"", u"1", u"1", u"1", u"0");
    // Replaces the closing "/>" of the record with ">", so that the nested elements can go inside
    // it. This relies on Record returning a self-closed element.
    std::u16string deep = whole.substr(0, whole.size() - 2) + u">";
    for (int i = 0; i < 100000; ++i) deep += u"<a>";
    for (int i = 0; i < 100000; ++i) deep += u"</a>";
    deep += u"</Record>";
    const std::u16string table = Table({deep});
    const size_t before = LogSize();
    EXPECT_EQ(Upload(table, u"LAST").ret, Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, kLoadingError + table));
    EXPECT_TRUE(SentRecords().empty());
    const std::vector<std::string> log = LogSince(before);
    ASSERT_GE(log.size(), 3u);
    // Unlike the ordinary parse errors this text is compared in full, so the depth limit has to be
    // reported in the same words on every platform.
    EXPECT_EQ(log[1],
              "The goods table is not well-formed XML: elements are nested deeper than 256 levels");
    EXPECT_EQ(log[2], "Found 0 items ");
    // Still there, and still uploading.
    EXPECT_EQ(Upload(Table({Simple(1)}), u"LAST").ret, Value::Bool(true));
}

// A Record with a great many attributes is read in time linear in them (it took 14 s, the square
// of their number, on Linux), and a name twice among them is still refused. Wine's own parser
// spends time on them that grows with their square, out of our hands, so there the bound only
// catches a hang.
TEST_F(GoodsTest, ARecordWithManyAttributesIsReadInTime) {
    constexpr int kAttributes = 40000;
#ifdef _WIN32
    constexpr auto kBound = std::chrono::seconds(60);
#else
    constexpr auto kBound = std::chrono::seconds(5);
#endif
    Connect();
    const std::u16string record = Record(u"1", u"a", u"", u"1", u"1", u"1", u"0");
    std::u16string extra;
    for (int i = 0; i < kAttributes; ++i) {
        const std::u16string n = platform::FromUtf8(std::to_string(i));
        extra += u" X" + n + u"=\"" + n + u"\"";
    }
    // Cuts off "/>", adds the attributes X0 to X39999 and closes the element again. The upload
    // succeeds, so attributes the driver does not know are ignored.
    const std::u16string wide = record.substr(0, record.size() - 2) + extra + u"/>";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(Table({wide}), u"LAST").ret, Value::Bool(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_EQ(SentRecords().size(), 1u);

    // X0 appears a second time with the same value, and the table must still be refused, since XML
    // forbids a repeated attribute name whatever its value. The count of sent records stays at 1.
    const std::u16string twice = record.substr(0, record.size() - 2) + extra + u" X0=\"0\"/>";
    const std::u16string table = Table({twice});
    EXPECT_EQ(Upload(table, u"LAST").ret, Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, kLoadingError + table));
    EXPECT_EQ(SentRecords().size(), 1u);
}

// A host that passes each text by its length alone, with no terminator after it: the setting's
// name, the device, the goods table and the package status all arrive whole, and no further.
TEST_F(GoodsTest, TextsWithoutTerminatorsArriveWhole) {
    Connect();
    CountedArguments setting;
    // Connect set two decimals, so this change is what the record below proves: 200 must be sent
    // as 200 (c8 00 00 00). Had the name been misread, the old setting would give 20000.
    setting.Wide(u"FPriceDelim").Int32(0);
    EXPECT_EQ(CallCounted(u"SetParameter", setting), Value::Bool(true));
    const size_t before = LogSize();
    CountedArguments upload;
    // The device goes as a narrow string and the other two as wide ones, while ClearGoods below
    // gets the device as a wide string, so both kinds of variant are accepted for an id.
    upload.Narrow("7")
        .Wide(Table({Record(u"3", u"Сыр", u"", u"3", u"200", u"1", u"0")}))
        .Wide(u"LAST");
    EXPECT_EQ(CallCounted(u"UploadGoods", upload), Value::Bool(true));
    const std::vector<std::string> sent = SentRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(2 * 11, 8), "c8000000");  // 200 with no decimals
    EXPECT_EQ(LogSince(before), (std::vector<std::string>{
                                    "UploadGoods {DeviceID=7, PackageStatus=LAST",
                                    "Found 1 items ",
                                    "Successfully loaded 1 pieces",
                                    "True}",
                                }));
    CountedArguments clear;
    clear.Wide(u"7");
    EXPECT_EQ(CallCounted(u"ClearGoods", clear), Value::Bool(true));
    EXPECT_EQ(CallsOf("Zel_ResetFiles").size(), 1u);
}

TEST_F(GoodsTest, TheTableIsReadAsUtf16WhateverItsDeclarationSays) {
    Connect();
    const std::u16string body =
        u"<Table>" + Record(u"1", u"Ёлка", u"", u"1", u"1", u"1", u"0") + u"</Table>";
    // The host hands over UTF-16 text, so an encoding named in the declaration describes some
    // earlier form of it. If the parser obeyed it, the Cyrillic name would be garbled or the table
    // refused.
    for (const std::u16string declaration : {u"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
                                             u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", u""}) {
        EXPECT_EQ(Upload(declaration + body, u"").ret, Value::Bool(true));
    }
    // Digit 88 is byte 44, where the name begins: length 04, then the four letters in
    // Windows-1251.
    for (const std::string& sent : SentRecords()) EXPECT_EQ(sent.substr(88, 10), "04a8ebeae0");
}

TEST_F(GoodsTest, WithoutTheLibraryBothOperationsFail) {
    // Replaces the path given in SetUp and has to come before Start. Connect is not used, because
    // there is no library for Open to work with, so the id passed is the default "7".
    ApplyDllPath(scratch, DllPathSetting::Text(emptyZelDir.path()));
    Start();
    EnableLog();
    const size_t before = LogSize();
    EXPECT_EQ(Upload(Table({Simple(1)}), u"LAST").ret, Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, kNoCodeText));
    EXPECT_EQ(LogSince(before)[1], Utf8(kNoCodeText));
    EXPECT_EQ(LogSince(before)[2], "False}");
    // With nothing to call, ClearGoods reports it rather than calling nowhere.
    EXPECT_EQ(Clear(Value::Str("7")).ret, Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, kNoCodeText));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(GoodsTest, ClearGoodsStartsTheResetOfTableOne) {
    Connect();
    const size_t before = LogSize();
    EXPECT_EQ(Clear(deviceId).ret, Value::Bool(true));
    const std::vector<std::string> resets = CallsOf("Zel_ResetFiles");
    ASSERT_EQ(resets.size(), 1u);
    const std::vector<std::string> f = Split(resets[0], '|');
    // The fields are the export's name, the device, the table, the notify window and the number
    // 1029. The window's value differs from run to run, so it is only checked not to be zero.
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[1], "7");
    EXPECT_EQ(f[2], "1");
    EXPECT_NE(f[3], "0") << "the notify window";
    EXPECT_EQ(f[4], "1029");
    EXPECT_EQ(LastError().first, 0);
    const std::vector<std::string> log = LogSince(before);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "ClearGoods {DeviceID=7");
    EXPECT_EQ(log[1], "True}");
}

TEST_F(GoodsTest, ARefusedResetClosesTheConnection) {
    Connect();
    Answer(u"Zel_ResetFiles", u"-3");
    const size_t before = LogSize();
    EXPECT_EQ(Clear(deviceId).ret, Value::Bool(false));
    const std::u16string description =
        u"ResetFiles in table[1]: [-3] ERROR_ZEL_NOT_CONNECTED. ОШИБКА: нет соединения с весами";
    EXPECT_EQ(LastError(), std::make_pair(-3, description));
    const std::vector<std::string> log = LogSince(before);
    // Five lines of the call itself plus the one that LastError added. The inner Disconnect is
    // indented because it runs inside ClearGoods, before its closing line.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "ClearGoods {DeviceID=7");
    EXPECT_EQ(log[1], Utf8(description));
    EXPECT_EQ(log[2], "  Disconnect {");
    EXPECT_EQ(log[3], "  }");
    EXPECT_EQ(log[4], "False}");
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    // The device is released after the refused reset, so this must be the last call in the
    // recording.
    EXPECT_EQ(calls.back(), "Zel_DestroyDevice|7");
}

TEST_F(GoodsTest, ClearGoodsWithoutADeviceLeavesTheDescription) {
    Connect();
    // An upload of a table with no Record leaves a known description behind. The ids below, none
    // of which is a positive number, must set the code to -99 but leave that text alone.
    Upload(u"<Table/>", u"");  // a failure whose text must survive
    const std::u16string earlier = kLoadingError + u"<Table/>";
    for (const Value& id :
         {Value::Str("0"), Value::WStr(u"abc"), Value::WStr(u""), Value::WStr(u"-7")}) {
        const size_t calls = Calls().size();
        const size_t before = LogSize();
        EXPECT_EQ(Clear(id).ret, Value::Bool(false));
        EXPECT_EQ(LastError(), std::make_pair(-99, earlier));
        EXPECT_EQ(Calls().size(), calls) << "nothing is asked of the library";
        const std::vector<std::string> log = LogSince(before);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[1], "False}");
    }
}

TEST_F(GoodsTest, EmulatorModePacksAndChecksButSendsNothing) {
    // Emulator mode has no real device, hence the id "0", which ClearGoods refuses in an ordinary
    // connection but accepts here, as it does "7". Packing, checking and counting go on as usual,
    // and only the sending and the reset are left out.
    Connect(9);
    EXPECT_EQ(deviceId, Value::Str("0"));
    const size_t before = LogSize();
    EXPECT_EQ(Upload(Table({Simple(1), Simple(2), Simple(3)}), u"LAST").ret, Value::Bool(true));
    EXPECT_EQ(LastError().first, 0);
    const std::vector<std::string> log = LogSince(before);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Successfully loaded 3 pieces"), 1);
    EXPECT_EQ(Clear(deviceId).ret, Value::Bool(true));
    EXPECT_EQ(Clear(Value::Str("7")).ret, Value::Bool(true));
    EXPECT_EQ(LastError().first, 0);
    EXPECT_TRUE(CallsOf("Zel_SendPLU").empty());
    EXPECT_TRUE(CallsOf("Zel_ResetFiles").empty());

    // The records are still checked.
    EXPECT_EQ(
        Upload(Table({Record(u"1", std::u16string(300, u'a'), u"", u"1", u"1", u"1", u"0")}), u"")
            .ret,
        Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"Ошибка чтения записи из файла!")));
    EXPECT_EQ(Upload(u"<Table/>", u"").ret, Value::Bool(false));
}

TEST_F(GoodsTest, RussianMethodNamesReachTheSameHandlers) {
    Connect();
    // The recording is checked as well as the results: one record sent and one reset show that the
    // Russian names do the same work and do not merely return true.
    EXPECT_EQ(
        Call(u"ВыгрузитьТовары", {deviceId, Value::WStr(Table({Simple(1)})), Value::WStr(u"LAST")})
            .ret,
        Value::Bool(true));
    EXPECT_EQ(Call(u"ОчиститьТовары", {deviceId}).ret, Value::Bool(true));
    EXPECT_EQ(SentRecords().size(), 1u);
    EXPECT_EQ(CallsOf("Zel_ResetFiles").size(), 1u);
}

}  // namespace
