// The driver's description, its settings page and every setting, and the log lines they write.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "driver_host.h"
#include "platform/serial_ports.h"

using v8host::Value;

namespace {

// Fills a stored XML template with the two parts that vary between runs, so tests can compare the
// whole document instead of fragments. The function returns a string, so it can only use the
// non-fatal EXPECT; if the template is empty or lacks a placeholder, find gives npos and replace
// throws std::out_of_range, which ends the test.
std::u16string ExpectedSettingsDocument(const std::u16string& ports,
                                        const std::u16string& defaultDir) {
    std::u16string doc = platform::FromUtf8(
        testsupport::ReadFileBytes(testsupport::FixturePath(u"addin/settings_document.xml")));
    EXPECT_FALSE(doc.empty());
    // 7 is the length of {PORTS} and 13 that of {DEFAULT_DIR}; renaming a placeholder means
    // changing its count too. Only the first occurrence of each is replaced.
    doc.replace(doc.find(u"{PORTS}"), 7, ports);
    doc.replace(doc.find(u"{DEFAULT_DIR}"), 13, defaultDir);
    return doc;
}

TEST_F(DriverTest, VersionAndDescription) {
    Start();
    EnableLog();
    EXPECT_EQ(Call(u"GetVersion", {}).ret, Value::WStr(u"1.0.16"));
    // Seven empty values go in, and the driver's answers are read back from the same positions in
    // params.
    const v8host::CallResult description =
        Call(u"ПолучитьОписание", std::vector<Value>(7, Value::Empty()));
    EXPECT_EQ(description.ret, Value::Bool(true));
    ASSERT_EQ(description.params.size(), 7u);
    EXPECT_EQ(description.params[0], Value::WStr(u"ВЕЛЬТОРН: Весы с печатью этикеток Tavrix LBS"));
    EXPECT_EQ(description.params[1],
              Value::WStr(u"Драйвер для подключения к системе «1С:Предприятие» весов с печатью "
                          u"этикеток Tavrix серии LBS"));
    EXPECT_EQ(description.params[2], Value::WStr(u"ВесыСПечатьюЭтикеток"));
    EXPECT_EQ(description.params[3], Value::Int32(2001));
    EXPECT_EQ(description.params[4], Value::Bool(true));
    EXPECT_EQ(description.params[5], Value::Bool(true));
    EXPECT_EQ(description.params[6].type, v8host::ValueType::WStr);
    EXPECT_FALSE(description.params[6].wstr.empty());
    const std::vector<std::string> log = LogMessages();
    // Fatal, because the next check indexes size() - 2. Reading from the end keeps the test
    // independent of whatever was logged before the two calls.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "GetVersion {1.0.16}");
    EXPECT_EQ(log.back(), "GetDescription");
}

TEST_F(DriverTest, SettingsDocumentListsThePortsOfTheRegistry) {
    const std::u16string serialPorts = testsupport::FixturePath(u"addin/serial_com1_com3.reg");
#ifdef _WIN32
    testsupport::ApplyVolatileRegistryFixture(serialPorts);
#else
    // Here one file is the whole registry: the ports join the driver's key.
    std::string ports = testsupport::ReadFileBytes(serialPorts);
    // Drops everything before the first key section, so the fixture's file header does not end up
    // in the middle of the combined registry text.
    ports.erase(0, ports.find('['));
    ApplyDllPath(scratch, DllPathSetting::Text(emptyZelDir.path()), ports);
#endif
    Start();
    EnableLog();
    const v8host::CallResult result = Call(u"GetParameters", {Value::Empty()});
    EXPECT_EQ(result.ret, Value::Bool(true));
    ASSERT_EQ(result.params.size(), 1u);
    // Each item shows the full port name but carries only its number as the value, so COM3 becomes
    // 3.
    EXPECT_EQ(result.params[0], Value::WStr(ExpectedSettingsDocument(
                                    u"<Item Value=\"1\">COM1</Item><Item Value=\"3\">COM3</Item>",
                                    WithoutSeparator(logs.path()))));
    const std::vector<std::string> log = LogMessages();
    ASSERT_GE(log.size(), 4u);
    // The size check above makes end() - 4 valid. The four lines must be consecutive and last,
    // which also pins that nothing is logged between them.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"GetParameters {", "Load serial port names...", ".", "}"}));
}

TEST_F(DriverTest, SettingsDocumentListsTheMachinesPorts) {
    Start();
    std::u16string items;
    // Builds the expected items from the ports of the machine running the test, in the order they
    // are listed. substr(3) cuts the COM prefix, so COM12 gives 12; with no ports the expected
    // list is empty.
    for (const platform::SerialPort& port : platform::ListSerialPorts()) {
        items += u"<Item Value=\"" + port.name.substr(3) + u"\">" + port.name + u"</Item>";
    }
    const v8host::CallResult result = Call(u"GetParameters", {Value::Empty()});
    EXPECT_EQ(result.params[0],
              Value::WStr(ExpectedSettingsDocument(items, WithoutSeparator(logs.path()))));
}

TEST_F(DriverTest, DefaultDirectoryIsTheTrimmedLocalAppData) {
    // Spaces and tabs stand on both sides, so trimming only one end or only one kind of blank
    // would fail.
    testsupport::SetEnv(u"LOCALAPPDATA", u"  \tD:\\Данные\t ");
    Start();
    const v8host::CallResult trimmed = Call(u"GetParameters", {Value::Empty()});
    EXPECT_NE(trimmed.params[0].wstr.find(u"DefaultValue=\"D:\\Данные\"/>"), std::u16string::npos);

    // The first case removes the variable, the second leaves it holding only blanks; both must
    // give the fallback directory. The driver stays loaded throughout, so this also pins that the
    // variable is read again on each GetParameters call.
    for (const std::optional<std::u16string_view> unset :
         {std::optional<std::u16string_view>(), std::optional<std::u16string_view>(u" \t ")}) {
        testsupport::SetEnv(u"LOCALAPPDATA", unset);
        const v8host::CallResult fallback = Call(u"GetParameters", {Value::Empty()});
        EXPECT_NE(fallback.params[0].wstr.find(u"DefaultValue=\"" +
                                               platform::FallbackDataDirectory() + u"\"/>"),
                  std::u16string::npos);
    }
#ifdef _WIN32
    EXPECT_EQ(platform::FallbackDataDirectory(), u"C:");
#endif
}

TEST_F(DriverTest, FirstSettingSetsTheDefaultLogDirectory) {
    Start();
    Set(u"Debuge", Value::Bool(true));
    // Compares the whole log: the call that turns logging on writes its own line, and nothing
    // comes before it, although no directory was set first.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"SetParameter {Debuge = True}"}));
}

// One call of the setter and the exact line it must leave in the log; label only names the case in
// a failure message.
struct SettingCase {
    const char* label;
    std::u16string name;
    Value value;
    std::string logLine;
};

TEST_F(DriverTest, EverySettingIsStoredAndLogged) {
    // The logged text shows the value after conversion. 300.7 is cut to 300, not rounded to 301,
    // while a Boolean or an 8-bit string given for an integer becomes 0. Names must match exactly,
    // so timeout is unknown; an unknown name still logs a text value but leaves a number blank. No
    // case may switch logging off, or the cases after it would be compared with a stale last line.
    const SettingCase cases[] = {
        {"integer", u"Timeout", Value::Int32(300), "SetParameter {Timeout = 300}"},
        {"integer as text", u"Timeout", Value::WStr(u"300"), "SetParameter {Timeout = 300}"},
        {"integer as float", u"Timeout", Value::Double(300.7), "SetParameter {Timeout = 300}"},
        {"boolean as integer", u"Timeout", Value::Bool(true), "SetParameter {Timeout = 0}"},
        {"8-bit text as integer", u"Timeout", Value::Str("5"), "SetParameter {Timeout = 0}"},
        {"Russian name", u"Таймаут", Value::Int32(150), "SetParameter {Таймаут = 150}"},
        {"lower case is unknown", u"timeout", Value::Int32(7), "SetParameter {timeout = }"},
        {"unknown with text", u"Colour", Value::WStr(u"red"), "SetParameter {Colour = red}"},
        {"port type", u"ТипПорта", Value::Int32(9), "SetParameter {ТипПорта = 9}"},
        {"IP", u"IP", Value::WStr(u"10.0.0.7"), "SetParameter {IP = 10.0.0.7}"},
        {"IP not a text", u"IP", Value::Int32(10), "SetParameter {IP = }"},
        {"TCP port", u"TCPPort", Value::WStr(u"5001"), "SetParameter {TCPPort = 5001}"},
        {"port number", u"PortNumber", Value::WStr(u"3"), "SetParameter {PortNumber = 3}"},
        {"price places", u"FPriceDelim", Value::Int32(2), "SetParameter {FPriceDelim = 2}"},
        {"baud rate", u"Скорость", Value::Int32(9600), "SetParameter {Скорость = 9600}"},
        {"weight prefix", u"ПрефиксВесовой", Value::Int32(21),
         "SetParameter {ПрефиксВесовой = 21}"},
        {"piece prefix", u"PrefixPiece", Value::Int32(20), "SetParameter {PrefixPiece = 20}"},
        {"label", u"Этикетка", Value::Int32(4), "SetParameter {Этикетка = 4}"},
        {"bar code", u"NBarcode", Value::Int32(3), "SetParameter {NBarcode = 3}"},
        {"bar code, Russian", u"Штрихкож", Value::Int32(5), "SetParameter {Штрихкож = 5}"},
        {"bar code, other spelling", u"Штрихкод", Value::Int32(6), "SetParameter {Штрихкод = }"},
        {"article select", u"PLUArticleSelect", Value::Int32(1),
         "SetParameter {PLUArticleSelect = 1}"},
        {"debug, Russian", u"Отладка", Value::Bool(true), "SetParameter {Отладка = True}"},
        {"debug from integer", u"Debuge", Value::Int32(5), "SetParameter {Debuge = True}"},
    };
    Start();
    EnableLog();
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The call reports success for every case, including unknown names and values of the wrong
        // type.
        EXPECT_EQ(Set(c.name, c.value).ret, Value::Bool(true));
        const std::vector<std::string> log = LogMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.logLine);
    }
}

TEST_F(DriverTest, TurningLoggingOffIsNotLoggedAndOnIs) {
    Start();
    EnableLog();
    // A count is compared rather than the last line, since an unchanged last line would not prove
    // that nothing was written.
    const size_t before = LogMessages().size();
    Set(u"Debuge", Value::Bool(false));
    Set(u"Timeout", Value::Int32(1));
    EXPECT_EQ(LogMessages().size(), before);
    Set(u"Отладка", Value::Bool(true));
    // Exactly one more line: the call that turns logging on is logged, but the two made around the
    // switch-off are not written later.
    EXPECT_EQ(LogMessages().size(), before + 1);
    EXPECT_EQ(LogMessages().back(), "SetParameter {Отладка = True}");
}

TEST_F(DriverTest, LogDirectoryMovesWithItsSetting) {
    testsupport::TempDir other;
    Start();
    EnableLog();
    Set(u"ИмяЛогФайла", Value::WStr(WithoutSeparator(other.path())));
    const std::u16string otherLog = other.path() + u"TavrixLBSDrvN8.log";
    // The new directory takes effect before the call is logged, so the setting's own line is the
    // first one in the new file.
    EXPECT_EQ(LogMessages(otherLog),
              (std::vector<std::string>{"SetParameter {ИмяЛогФайла = " +
                                        platform::ToUtf8(WithoutSeparator(other.path())) + "}"}));
    Call(u"GetVersion", {});
    EXPECT_EQ(LogMessages(otherLog).back(), "GetVersion {1.0.16}");
    EXPECT_NE(LogMessages().back(), "GetVersion {1.0.16}");
}

TEST_F(DriverTest, LogLinesAreStampedInTheAnsiCodePage) {
    Start();
    EnableLog();
    Set(u"Отладка", Value::Bool(true));
    Call(u"GetVersion", {});
    // Reads raw bytes because encoding, line ends and time stamps are what is tested here.
    const std::string bytes = testsupport::ReadFileBytes(LogFile());
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // One byte per Cyrillic letter, in Windows-1251.
    EXPECT_NE(bytes.find("SetParameter {\xCE\xF2\xEB\xE0\xE4\xEA\xE0 = True}\r\n"),
              std::string::npos);
    // The stamp is year, month and day run together, an underscore, the time with milliseconds,
    // then a colon and a space. Groups 2 and 4, checked below, are the month and the hour.
    const std::regex line(
        R"((\d{4})(\d{2})(\d{2})_(\d{2}):(\d{2}):(\d{2})\.(\d{3}): [^\r\n]*\r\n)");
    // The lines follow one another with nothing between them.
    size_t lines = 0;
    long expectedPosition = 0;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), line);
         it != std::sregex_iterator(); ++it) {
        // The iterator silently skips text that does not match, so a malformed line would show up
        // as a match starting later than the previous one ended.
        EXPECT_EQ(it->position(), expectedPosition);
        expectedPosition = it->position() + it->length();
        EXPECT_GE(std::stoi((*it)[2]), 1);
        EXPECT_LE(std::stoi((*it)[2]), 12);
        EXPECT_LE(std::stoi((*it)[4]), 23);
        ++lines;
    }
    // Catches unmatched bytes after the last good line, and also the case of no match at all,
    // where the position is still 0.
    EXPECT_EQ(expectedPosition, static_cast<long>(bytes.size()));
    EXPECT_EQ(lines, LogMessages().size());
    const platform::LocalTime now = platform::LocalNow();
    char today[16];
    std::snprintf(today, sizeof today, "%04d%02d%02d", now.year, now.month, now.day);
    // The search starts at size - 3 to step over the final line end, which begins at size - 2, and
    // finds the one before it; 2 further on, the last line starts with its eight date digits. This
    // needs at least two lines, which the two calls above provide.
    EXPECT_EQ(bytes.substr(bytes.rfind("\r\n", bytes.size() - 3) + 2, 8), today);
}

TEST_F(DriverTest, AdditionalActionsAreNone) {
    Start();
    EnableLog();
    const v8host::CallResult actions = Call(u"GetAdditionalActions", {Value::Empty()});
    EXPECT_EQ(actions.ret, Value::Bool(true));
    EXPECT_EQ(actions.params[0],
              Value::WStr(u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Actions></Actions>"));
    EXPECT_EQ(LogMessages().back(), "GetAdditionalActions");

    const v8host::CallResult action = Call(u"DoAdditionalAction", {Value::WStr(u"Печать")});
    // Unlike the setters, this call returns an empty value, not a Boolean.
    EXPECT_EQ(action.ret, Value::Empty());
    EXPECT_EQ(LogMessages().back(), "DoAdditionalAction {ActionName=Печать");
}

// The log directory is the process's: objects that a host drives from threads of their own (as
// the platform's server does) set it and write through it at the same time.
TEST_F(DriverTest, ObjectsOnThreadsOfTheirOwnShareTheLogDirectory) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    testsupport::TempDir dirs[kThreads];
    // Each thread writes only its own element, so the counters need no lock.
    int failures[kThreads] = {};
    // Loaded once before the threads, as a host loads it: each thread's load then only counts.
    Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads run; the rest
        // is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            v8host::HostSession session(AddinPath());
            if (!session.Create(u"T_TavrixLBSDrv")) {
                ++failures[t];
                return;
            }
            const auto call = [&](std::u16string_view method, std::vector<Value> args) {
                const v8host::CallResult r = session.Call(method, std::move(args));
                if (!r.called || !r.ok || !r.problems.empty()) ++failures[t];
            };
            call(u"SetParameter", {Value::WStr(u"Debuge"), Value::Bool(true)});
            for (int i = 0; i < kRounds; ++i) {
                // Every thread keeps pointing the one shared directory at its own folder, so a
                // GetVersion line may land in another thread's file.
                call(u"SetParameter",
                     {Value::WStr(u"LogFileName"), Value::WStr(WithoutSeparator(dirs[t].path()))});
                call(u"GetVersion", {});
            }
        });
    }
    // Joining first makes the counters and log files final before they are read; destroying a
    // thread that is still joinable would end the process.
    for (std::thread& thread : threads) thread.join();
    size_t lines = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        for (const std::string& line : LogMessages(dirs[t].path() + u"TavrixLBSDrvN8.log")) {
            ++lines;
            // Which file a line reaches depends on timing, so only its form is checked: a torn or
            // interleaved line would match neither pattern. rfind with position 0 tests for a
            // prefix.
            EXPECT_TRUE(line == "GetVersion {1.0.16}" || line.rfind("SetParameter {", 0) == 0)
                << line;
        }
    }
    // Without this the loop above would also pass if no thread had logged anything. The count is
    // taken over all directories together, not for each one.
    EXPECT_GT(lines, 0u);
}

}  // namespace
