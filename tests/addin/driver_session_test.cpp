// The session with one scale, through the host's tables, against the recording stand-in of the
// scale library: what the library is asked, what the host gets back, what the log says, and the
// completion messages that arrive after the host's call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_host.h"
#include "platform/shared_library.h"

using v8host::Value;

namespace {

const std::string kVersionLine = "TavrixLBSDrvN8 v.1.0.16";
const std::string kNoErrorText = "[0] NO_ERROR. Нет ошибок";
const std::u16string kNoAnswerText = u"[-22] ERROR_UDP_NO_ANSWER";
const std::u16string kOk = u"Ok: Весы ответили!";
// The driver hands this number to Zel_Connect, where it is the last field of the recorded call,
// and the library posts its completion message under it.
constexpr uint32_t kConnected = 1026;
// The tests send this one themselves through PostToDriver.
constexpr uint32_t kResetFiles = 1029;

// A final line break adds no empty line, and an empty recording gives an empty list: "a\nb\n"
// becomes a and b. That is why tests can compare Calls() with an empty vector when the library was
// left alone.
std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// There is at least one field, so callers may read f[0] without a check: "Zel_CreateDevice" gives
// one field, "Zel_Setup|7|SERIAL|COM3:57600,N,8,1" gives four. An empty field at the end is kept,
// unlike the last line in SplitLines.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find('|', start);
        // When no bar is left, end is npos, which as a length means the rest of the line.
        fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

// The test steers the fixture library through environment variables and reads back what it
// recorded in a file. Answers and the registry are set first, then the object is started, then the
// calls and the log lines added since a remembered count are compared.
class SessionTest : public DriverTest {
  protected:
    void SetUp() override {
        // The base clears the registry and names an empty folder, so the folder with the full
        // library has to be set after it.
        DriverTest::SetUp();
        ApplyDllPath(scratch, DllPathSetting::Text(FixtureZelDir(u"full")));
        NewRecording();
    }
    void TearDown() override {
        // The base goes first here: it destroys the object, which may still call the library. The
        // recording and the chosen answers must last until then, and are removed only afterwards.
        DriverTest::TearDown();
        for (const std::u16string& name : answered_) testsupport::SetEnv(name, std::nullopt);
        testsupport::SetEnv(u"ZEL_FIXTURE_LOG", std::nullopt);
    }

    // A new recording file; the stand-in's results and devices start afresh with it.
    void NewRecording() {
        // SetUp makes calls1.log, and the first turn of a loop that asks for a new recording gets
        // calls2.log. The variables set by Answer stay as they are, so a loop that changes which
        // export fails has to clear the previous one itself.
        recording_ =
            scratch.path() + u"calls" + platform::FromUtf8(std::to_string(++files_)) + u".log";
        testsupport::SetEnv(u"ZEL_FIXTURE_LOG", recording_);
    }
    // The results of an export's calls in order, the last repeating.
    void Answer(const std::u16string& exportName, const std::u16string& values) {
        // The export's name is part of the variable. "7,8" for Zel_CreateDevice makes the first
        // device 7 and later ones 8, so a test can tell a reused device from a new one.
        SetVar(u"ZEL_FIXTURE_" + exportName, values);
    }
    // The wParam of the messages the export's worker posts.
    void PostAnswer(const std::u16string& exportName, const std::u16string& values) {
        // Separate from Answer because an export can return success and still report a failure
        // later: Zel_Connect returns at once, and the outcome arrives in the message.
        SetVar(u"ZEL_FIXTURE_POST_" + exportName, values);
    }
    void SetVar(const std::u16string& name, const std::u16string& value) {
        testsupport::SetEnv(name, value);
        // Remembered so that TearDown removes it even when the test stops early. A name may be
        // listed twice or be cleared already; removing it again does no harm.
        answered_.push_back(name);
    }

    // The library calls recorded so far, as written.
    std::vector<std::string> RawCalls() const {
        return SplitLines(testsupport::ReadFileBytes(recording_));
    }
    // The same with every window argument checked to be one and written as "W".
    std::vector<std::string> Calls() const {
        // The window's number differs from run to run, so it is checked and then masked:
        // "Zel_Connect|7|5123|1026" becomes "Zel_Connect|7|W|1026". The number of calls stays the
        // same, so a size taken from here or from RawCalls marks the same place.
        std::vector<std::string> calls = RawCalls();
        for (std::string& call : calls) {
            std::vector<std::string> f = Fields(call);
            size_t window = 0;
            if (f[0] == "Zel_Connect") window = 2;
            if (f[0] == "Zel_ResetFiles") window = 3;
            // 0 means that the call has no window, since field 0 is the export's name. A line that
            // is too short is left as it is, and the comparison in the test then shows it.
            if (window == 0 || f.size() <= window) continue;
            EXPECT_NE(f[window], "0") << call;
            EXPECT_EQ(f[window].find_first_not_of("0123456789"), std::string::npos) << call;
            call.clear();
            for (size_t i = 0; i < f.size(); ++i) {
                call += (i ? "|" : "") + (i == window ? std::string("W") : f[i]);
            }
        }
        return calls;
    }
    std::vector<std::string> CallsSince(size_t from) const {
        std::vector<std::string> calls = Calls();
        // The start is limited to the present size, so a list shorter than expected gives an empty
        // result and a failed comparison instead of an invalid range.
        return {calls.begin() + static_cast<ptrdiff_t>(std::min(from, calls.size())), calls.end()};
    }
    // The caller takes the count just before the step it examines. LastError and Deliver make host
    // calls that add lines of their own, so read the log before them or expect those lines.
    std::vector<std::string> LogSince(size_t from) const {
        std::vector<std::string> log = LogMessages();
        return {log.begin() + static_cast<ptrdiff_t>(std::min(from, log.size())), log.end()};
    }

    // A new object with logging on.
    void StartLogged() {
        Start();
        EnableLog();
    }
    // The number is passed as text and joined to "COM", so "3" becomes COM3:57600,N,8,1 for the
    // library.
    void Serial(const std::u16string& number) {
        Set(u"PortType", Value::Int32(0));
        Set(u"PortNumber", Value::WStr(number));
    }
    // What most cases begin with: the add-in started with its log on, set to the line COM3.
    void StartLoggedOnCom3() {
        StartLogged();
        Serial(u"3");
    }
    void Tcp(const std::u16string& ip, const std::u16string& port) {
        Set(u"PortType", Value::Int32(1));
        Set(u"IP", Value::WStr(ip));
        Set(u"TCPPort", Value::WStr(port));
    }

    v8host::CallResult Open() { return Call(u"Open", {Value::Empty()}); }
    // The default is the identifier of the device the fixture usually makes. The driver writes the
    // argument to its log but closes whatever session it has, so tests may pass something else.
    v8host::CallResult Close(Value deviceId = Value::WStr(u"7")) {
        return Call(u"Close", {std::move(deviceId)});
    }
    // 42 is a marker: the tests expect it back in the second parameter, which shows that
    // DeviceTest leaves that one alone.
    v8host::CallResult DeviceTest() {
        return Call(u"DeviceTest", {Value::Empty(), Value::Int32(42)});
    }
    // Checks the kinds of both results as well as returning them. With logging on, the call adds a
    // GetLastError line to the log, so a log comparison placed after it has to include that line.
    std::pair<int32_t, std::u16string> LastError() {
        const v8host::CallResult last = Call(u"GetLastError", {Value::Empty()});
        EXPECT_EQ(last.ret.type, v8host::ValueType::Int32);
        EXPECT_EQ(last.params[0].type, v8host::ValueType::WStr);
        return {last.ret.integer, last.params[0].wstr};
    }

    // Lets the completion messages posted so far reach the driver, as they do after a host call:
    // Windows runs them from the thread's message loop, elsewhere the driver fetches them at the
    // start of the host's next call.
    void Deliver() {
#ifdef _WIN32
        testsupport::PumpMessages();
#endif
        // Used on both platforms, so that each delivery ends with the same GetVersion line. Lines
        // written by the messages come before it, which is why tests look at the front of the log
        // or filter that line out.
        Call(u"GetVersion", {});
    }

    // The driver's window, as the library was given it by the last Zel_Connect.
    uintptr_t DriverWindow() const {
        // Reads the raw lines, because Calls has replaced the number by "W", and goes backwards to
        // find the latest connection. A test must have opened a session first; without one the
        // failure is added by hand, as ASSERT macros cannot be used in a function that returns a
        // value.
        const std::vector<std::string> calls = RawCalls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            const std::vector<std::string> f = Fields(*it);
            if (f[0] == "Zel_Connect" && f.size() > 2) return std::stoull(f[2]);
        }
        ADD_FAILURE() << "no Zel_Connect recorded";
        return 0;
    }
    // Posts to the driver's window what a worker of the library would.
    void PostToDriver(uint32_t message, intptr_t wParam, intptr_t lParam) {
        // Loading the same file again gives the module the driver already has in this process,
        // with the same windows, so the message reaches the driver's queue. The handle is released
        // on return, while the driver's own load keeps the library in memory.
        platform::SharedLibrary fixture(FixtureZelDir(u"full") + platform::ZelLibraryFileName());
        ASSERT_TRUE(fixture.Loaded());
        // The compiler cannot check this signature against the export; a change on either side has
        // to be made on the other. The fixture returns 1 when the message was posted.
        const auto post = reinterpret_cast<int32_t (*)(uintptr_t, uint32_t, intptr_t, intptr_t)>(
            fixture.Symbol("ZelFixture_PostMessage"));
        ASSERT_NE(post, nullptr);
        ASSERT_EQ(post(DriverWindow(), message, wParam, lParam), 1);
    }

    std::u16string recording_;
    int files_ = 0;
    std::vector<std::u16string> answered_;
};

// The connection lines of a session that opened with the default answers.
std::vector<std::string> OpenedLog(const std::string& type, const std::string& settings) {
    // Six lines, a number that TheConnectedMessageArrivesAfterTheHostCall relies on to skip them.
    // FnError shows the text for the presence check's result, which is 0 here.
    return {"Open {",
            kVersionLine,
            "  Connect {",
            "  conType = " + type + "; conSettings = " + settings + "; FnError = " + kNoErrorText,
            "  True}",
            "}"};
}

// type and settings are the ones the connection uses and the log names. For TCP they differ from
// those of the presence check, which appear only in calls.
struct ConnectionCase {
    const char* label;
    int32_t portType;
    std::u16string portNumber, ip, tcpPort;
    int32_t timeout;
    std::vector<std::string> calls;
    std::string type, settings;
};

TEST_F(SessionTest, TheLibrarySeesTheConnectionStringsOfThePortType) {
    const ConnectionCase cases[] = {
        {"serial line, COM3",
         0,
         u"3",
         u"",
         u"",
         0,
         {"Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|0", "Zel_CreateDevice",
          "Zel_SetID|7|COM3:57600,N,8,1|1", "Zel_Setup|7|SERIAL|COM3:57600,N,8,1",
          "Zel_Connect|7|W|1026"},
         "SERIAL",
         "COM3:57600,N,8,1"},
        // BaudRate changes nothing: the line always runs at 57600.
        {"serial line, COM12, the time-out passed on",
         0,
         u"12",
         u"10.0.0.7",
         u"5001",
         40,
         {"Zel_IsDeviceConnected|SERIAL|COM12:57600,N,8,1|40", "Zel_CreateDevice",
          "Zel_SetID|7|COM12:57600,N,8,1|1", "Zel_Setup|7|SERIAL|COM12:57600,N,8,1",
          "Zel_Connect|7|W|1026"},
         "SERIAL",
         "COM12:57600,N,8,1"},
        // The presence check goes by UDP to the address and port the TCP link then uses.
        {"TCP/IP",
         1,
         u"3",
         u"10.0.0.7",
         u"5001",
         0,
         {"Zel_IsDeviceConnected|LAN:UDP|TO:10.0.0.7:5001|0", "Zel_CreateDevice",
          "Zel_SetID|7|CONNECT:10.0.0.7:5001|1", "Zel_Setup|7|LAN:TCP|CONNECT:10.0.0.7:5001",
          "Zel_Connect|7|W|1026"},
         "LAN:TCP",
         "CONNECT:10.0.0.7:5001"},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.label);
        NewRecording();
        StartLogged();
        // Set in all cases, as are the port number and the address, whether the port type uses
        // them or not. A value of the wrong group that slipped into a connection string would show
        // in the recorded calls.
        Set(u"BaudRate", Value::Int32(9600));
        Set(u"PortType", Value::Int32(c.portType));
        Set(u"PortNumber", Value::WStr(c.portNumber));
        Set(u"IP", Value::WStr(c.ip));
        Set(u"TCPPort", Value::WStr(c.tcpPort));
        Set(u"Timeout", Value::Int32(c.timeout));
        // Taken after the settings, so that what follows is the output of Open alone.
        const size_t logged = LogMessages().size();

        const v8host::CallResult open = Open();
        EXPECT_EQ(open.ret, Value::Bool(true));
        EXPECT_EQ(open.params[0], Value::Str("7"));
        EXPECT_EQ(Calls(), c.calls);
        // Compared before LastError, whose own log line would otherwise stand behind the six
        // expected ones.
        EXPECT_EQ(LogSince(logged), OpenedLog(c.type, c.settings));
        EXPECT_EQ(LastError(), std::make_pair(0, std::u16string()));
        host.reset();
    }
}

TEST_F(SessionTest, ConnectionTextsGoToTheLibraryIn8BitAnsi) {
    StartLogged();
    // A Cyrillic letter in a setting reaches the library as its one Windows-1251 byte.
    Serial(u"3Я");
    Open();
    const std::string letter = platform::ToAnsi(u"Я");
    // One byte rules out UTF-8, where this letter takes two. The port number is not checked to be
    // a number, so the letter travels on to the library.
    EXPECT_EQ(letter.size(), 1u);
    ASSERT_FALSE(RawCalls().empty());
    EXPECT_EQ(RawCalls()[0], "Zel_IsDeviceConnected|SERIAL|COM3" + letter + ":57600,N,8,1|0");
}

TEST_F(SessionTest, AnUnknownPortTypeFailsWithoutTheLibraryAndWithoutAPause) {
    StartLogged();
    // A failure first, so that its description is there to be kept.
    Serial(u"3");
    Answer(u"Zel_IsDeviceConnected", u"-22");
    Open();
    const std::u16string earlier = u"Zel_IsDeviceConnected " + kNoAnswerText;
    ASSERT_EQ(LastError(), std::make_pair(-22, earlier));

    Set(u"PortType", Value::Int32(2));
    // The pause would last 3000 ms, and the limit below is 2000 ms. That leaves a slow machine two
    // seconds for the call, yet a driver that did pause would still fail.
    Set(u"Timeout", Value::Int32(3000));
    const size_t calls = Calls().size();
    const size_t logged = LogMessages().size();
    const auto start = std::chrono::steady_clock::now();
    const v8host::CallResult open = Open();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(open.ret, Value::Bool(false));
    EXPECT_EQ(open.params[0], Value::Str("0"));
    EXPECT_EQ(CallsSince(calls), std::vector<std::string>{});
    // Here "False}" has no indent, unlike the failures that happen after the connection strings
    // are logged, and there is no Disconnect block: the attempt ends before it reaches the
    // library.
    EXPECT_EQ(LogSince(logged),
              (std::vector<std::string>{"Open {", kVersionLine, "  Connect {", "False}", "}"}));
    // The code is new but the description is still the one of the earlier failure: an unknown port
    // type sets -1 and no text.
    EXPECT_EQ(LastError(), std::make_pair(-1, earlier));
}

TEST_F(SessionTest, TheEmulatorOpensAndClosesWithoutALibraryCall) {
    StartLogged();
    Set(u"PortType", Value::Int32(9));
    size_t logged = LogMessages().size();
    const v8host::CallResult open = Open();
    EXPECT_EQ(open.ret, Value::Bool(true));
    EXPECT_EQ(open.params[0], Value::Str("0"));
    // The emulator leaves a shorter trace than a real connection: neither the conType line nor
    // "True}" is written, just the opened and closed braces.
    EXPECT_EQ(LogSince(logged),
              (std::vector<std::string>{"Open {", kVersionLine, "  Connect {", "}"}));
    EXPECT_EQ(LastError(), std::make_pair(0, std::u16string()));

    logged = LogMessages().size();
    EXPECT_EQ(Close().ret, Value::Bool(true));
    // The argument is logged as given, but without a session of a real port type no Disconnect
    // block follows.
    EXPECT_EQ(LogSince(logged), (std::vector<std::string>{"Close {DeviceID=7", "}"}));

    const v8host::CallResult test = DeviceTest();
    EXPECT_EQ(test.ret, Value::Bool(true));
    EXPECT_EQ(test.params[0], Value::WStr(kOk));
    EXPECT_EQ(test.params[1], Value::Int32(42));
    // A message still waiting would be handled by this call, so the empty recording covers the
    // time after the calls as well.
    Deliver();
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// Switching to the emulator does not end the session already open: Open returns its device, 7, and
// asks the library for nothing.
TEST_F(SessionTest, TheEmulatorHandsOutTheDeviceOfTheSessionThereIs) {
    StartLoggedOnCom3();
    ASSERT_EQ(Open().params[0], Value::Str("7"));
    Set(u"PortType", Value::Int32(9));
    const size_t calls = Calls().size();
    const v8host::CallResult open = Open();
    EXPECT_EQ(open.ret, Value::Bool(true));
    EXPECT_EQ(open.params[0], Value::Str("7"));
    EXPECT_EQ(CallsSince(calls), std::vector<std::string>{});
}

TEST_F(SessionTest, TheEmulatorStillNeedsTheLibrary) {
    // Replaces the folder set by SetUp and must come before the object is made. Even with port
    // type 9, which makes no library calls, Open and Close then fail with -99.
    ApplyDllPath(scratch, DllPathSetting::Text(emptyZelDir.path()));
    StartLogged();
    Set(u"PortType", Value::Int32(9));
    const v8host::CallResult open = Open();
    EXPECT_EQ(open.ret, Value::Bool(false));
    EXPECT_EQ(open.params[0], Value::Str("0"));
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"Not loaded zel.dll")));
    EXPECT_EQ(Close().ret, Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"ERROR: Not loadedzel.dll")));
}

// A code that the presence check returns, the code the host must see, and the text belonging to
// it.
struct PresenceCase {
    std::u16string code;
    int32_t expected;
    std::u16string text;  // of the code
};

// Anything but 0 from the presence check ends the Open, including the positive 5. The host gets
// the code itself, and a text made of the export's name, a space and the code's text; for 5 that
// leaves the name and the space.
TEST_F(SessionTest, AScaleThatDoesNotAnswerFailsTheOpen) {
    const PresenceCase cases[] = {
        {u"-22", -22, kNoAnswerText},
        {u"-2", -2,
         u"[-2] ERROR_OPEN_PORT. ОШИБКА соединения или открытия порта. Возможно, были указаны "
         u"неверные настройки подключения"},
        {u"-4", -4, u"[-4] ERROR_READ_WRITE. ОШИБКА обмена данными с весами"},
        // A code without a text leaves the prefix alone.
        {u"5", 5, u""},
    };
    for (const PresenceCase& c : cases) {
        SCOPED_TRACE(Utf8(c.code));
        NewRecording();
        Answer(u"Zel_IsDeviceConnected", c.code);
        StartLoggedOnCom3();
        const size_t logged = LogMessages().size();
        const v8host::CallResult open = Open();
        EXPECT_EQ(open.ret, Value::Bool(false));
        EXPECT_EQ(open.params[0], Value::Str("0"));
        const std::u16string message = u"Zel_IsDeviceConnected " + c.text;
        EXPECT_EQ(LastError(), std::make_pair(c.expected, message));
        // No device was made; the session's clean-up destroys "none".
        EXPECT_EQ(Calls(),
                  (std::vector<std::string>{"Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|0",
                                            "Zel_DestroyDevice|0"}));
        // LastError ran before this comparison, so its line closes the list. It holds the code's
        // text, a carriage return and the full message, while FnError in the conType line holds
        // the code's text without the export's name.
        EXPECT_EQ(
            LogSince(logged),
            (std::vector<std::string>{
                "Open {", kVersionLine, "  Connect {",
                "  conType = SERIAL; conSettings = COM3:57600,N,8,1; FnError = " + Utf8(c.text),
                "  " + Utf8(message), "  Disconnect {", "  }", "  False}", "}",
                "GetLastError {" + Utf8(c.text) + "\r" + Utf8(message) + "}"}));
        host.reset();
    }
}

// The export that refuses, the code it gives, the message the host then reads, and the calls up to
// the clean-up.
struct RefusalCase {
    const char* label;
    std::u16string exportName;
    std::u16string answer;
    int32_t expected;
    std::u16string message;
    std::vector<std::string> calls;
};

TEST_F(SessionTest, RefusedSetupOrConnectionEndsTheSession) {
    const std::u16string invalid = u"[-1] ERROR_INVALID_ARG. ОШИБКА: неверные параметры вызова";
    // The calls both cases share. The refusal comes after the device was made, so the clean-up
    // must destroy device 7 and not "none", as it does when the presence check fails.
    const std::vector<std::string> upToSetup = {
        "Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|0", "Zel_CreateDevice",
        "Zel_SetID|7|COM3:57600,N,8,1|1", "Zel_Setup|7|SERIAL|COM3:57600,N,8,1"};
    // Takes the list by value, so upToSetup stays unchanged for the next case.
    auto with = [](std::vector<std::string> calls, std::vector<std::string> more) {
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    const RefusalCase cases[] = {
        {"setup", u"Zel_Setup", u"-1", -1, u"Zel_Setup: " + invalid,
         with(upToSetup, {"Zel_DestroyDevice|7"})},
        {"connect", u"Zel_Connect", u"-1", -1, u"Zel_Connect: " + invalid,
         with(upToSetup, {"Zel_Connect|7|W|1026", "Zel_DestroyDevice|7"})},
        {"connect, a code without a text", u"Zel_Connect", u"-50", -50, u"Zel_Connect: ",
         with(upToSetup, {"Zel_Connect|7|W|1026", "Zel_DestroyDevice|7"})},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        NewRecording();
        Answer(c.exportName, c.answer);
        StartLoggedOnCom3();
        const size_t logged = LogMessages().size();
        const v8host::CallResult open = Open();
        EXPECT_EQ(open.ret, Value::Bool(false));
        EXPECT_EQ(open.params[0], Value::Str("0"));
        EXPECT_EQ(LastError(), std::make_pair(c.expected, c.message));
        EXPECT_EQ(Calls(), c.calls);
        const std::vector<std::string> log = LogSince(logged);
        ASSERT_GE(log.size(), 9u);
        EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.begin() + 9),
                  (std::vector<std::string>{"  " + Utf8(c.message), "  Disconnect {", "  }",
                                            "  False}", "}"}));
        host.reset();
        // The variable outlives the object and the recording. If Zel_Setup went on answering -1,
        // the next case would stop there and not reach Zel_Connect.
        testsupport::SetEnv(u"ZEL_FIXTURE_" + c.exportName, std::nullopt);
    }
}

TEST_F(SessionTest, NoDeviceFromTheLibraryIsACriticalFailureNeverSuccess) {
    // 0 means no device. The presence check has passed by then, so without a test of this result
    // the driver would go on to set up a device that does not exist.
    Answer(u"Zel_CreateDevice", u"0");
    StartLoggedOnCom3();
    const size_t logged = LogMessages().size();
    const v8host::CallResult open = Open();
    EXPECT_EQ(open.ret, Value::Bool(false));
    EXPECT_EQ(open.params[0], Value::Str("0"));
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"Критическая ошибка библиотеки")));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|0",
                                                 "Zel_CreateDevice", "Zel_DestroyDevice|0"}));
    const std::vector<std::string> log = LogSince(logged);
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(log[4], "  Критическая ошибка библиотеки");
    EXPECT_EQ(log[7], "  False}");

    // DeviceTest reports it by the code's text.
    const v8host::CallResult test = DeviceTest();
    EXPECT_EQ(test.ret, Value::Bool(false));
    EXPECT_EQ(test.params[0], Value::WStr(u"[-99] ошибка инициализации"));
    // DeviceTest also replaces the description: the critical failure's text from Open has given
    // way to the text of the code.
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"[-99] ошибка инициализации")));
}

TEST_F(SessionTest, ASecondOpenReusesTheDevice) {
    // A second device would be 8.
    Answer(u"Zel_CreateDevice", u"7,8");
    StartLoggedOnCom3();
    ASSERT_EQ(Open().params[0], Value::Str("7"));
    // Lets the message of the first connection be handled now, so that the two identification
    // calls it causes do not land among the calls of the second Open.
    Deliver();
    const size_t calls = Calls().size();
    const v8host::CallResult again = Open();
    EXPECT_EQ(again.ret, Value::Bool(true));
    EXPECT_EQ(again.params[0], Value::Str("7"));
    // The check, the set-up and the connection are made again, on the same device.
    EXPECT_EQ(
        CallsSince(calls),
        (std::vector<std::string>{"Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|0",
                                  "Zel_SetID|7|COM3:57600,N,8,1|1",
                                  "Zel_Setup|7|SERIAL|COM3:57600,N,8,1", "Zel_Connect|7|W|1026"}));
}

TEST_F(SessionTest, CloseEndsTheSessionOfTheCurrentDevice) {
    Answer(u"Zel_CreateDevice", u"7,8");
    StartLoggedOnCom3();
    Open();
    // The connected message is handled before the counts are taken, which leaves the destruction
    // as the one call that Close makes.
    Deliver();
    const size_t calls = Calls().size();
    const size_t logged = LogMessages().size();
    // Whatever DeviceID the host names, and in either text kind, only the log sees it.
    const v8host::CallResult close = Close(Value::Str("12345"));
    EXPECT_EQ(close.ret, Value::Bool(true));
    EXPECT_EQ(CallsSince(calls), std::vector<std::string>{"Zel_DestroyDevice|7"});
    EXPECT_EQ(LogSince(logged),
              (std::vector<std::string>{"Close {DeviceID=12345", "  Disconnect {", "  }", "}"}));
    EXPECT_EQ(LastError().first, 0);

    // The next session has a new device.
    EXPECT_EQ(Open().params[0], Value::Str("8"));
    EXPECT_EQ(Close(Value::WStr(u"8")).ret, Value::Bool(true));
    EXPECT_EQ(Calls().back(), "Zel_DestroyDevice|8");
    // With no session left Close still succeeds; the library is told of no device.
    EXPECT_EQ(Close(Value::WStr(u"0")).ret, Value::Bool(true));
    EXPECT_EQ(Calls().back(), "Zel_DestroyDevice|0");
}

// The pause is made whether the set-up succeeds or is refused, and the same number also goes to
// the presence check as its time-out, here 300. Only a lower limit is tested, because a busy
// machine may take longer.
TEST_F(SessionTest, TheConnectPauseLastsTheTimeout) {
    struct PauseCase {
        const char* label;
        std::u16string setupAnswer;
        bool opened;
    };
    const PauseCase cases[] = {{"opened", u"0", true}, {"setup refused", u"-1", false}};
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.label);
        NewRecording();
        Answer(u"Zel_Setup", c.setupAnswer);
        StartLoggedOnCom3();
        Set(u"Timeout", Value::Int32(300));
        // The steady clock is not moved by changes of the system time, which could make the pause
        // look shorter.
        const auto start = std::chrono::steady_clock::now();
        const v8host::CallResult open = Open();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(open.ret, Value::Bool(c.opened));
        EXPECT_EQ(Calls().front(), "Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|300");
        host.reset();
    }
}

TEST_F(SessionTest, DeviceTestOpensAndClosesAWholeSession) {
    StartLoggedOnCom3();
    const size_t logged = LogMessages().size();
    const v8host::CallResult test = DeviceTest();
    EXPECT_EQ(test.ret, Value::Bool(true));
    EXPECT_EQ(test.params[0], Value::WStr(kOk));
    EXPECT_EQ(test.params[1], Value::Int32(42));
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "Zel_IsDeviceConnected|SERIAL|COM3:57600,N,8,1|0", "Zel_CreateDevice",
                           "Zel_SetID|7|COM3:57600,N,8,1|1", "Zel_Setup|7|SERIAL|COM3:57600,N,8,1",
                           "Zel_Connect|7|W|1026", "Zel_DestroyDevice|7"}));
    // The lines are those of Open and Close joined in one block: neither "Open {" nor "Close {"
    // appears, as DeviceTest runs the connection and the disconnection itself.
    EXPECT_EQ(LogSince(logged),
              (std::vector<std::string>{"DeviceTest {", kVersionLine, "  Connect {",
                                        "  conType = SERIAL; conSettings = COM3:57600,N,8,1; "
                                        "FnError = " +
                                            kNoErrorText,
                                        "  True}", "  Disconnect {", "  }", "}"}));
    EXPECT_EQ(LastError(), std::make_pair(0, std::u16string()));
    // No device is left behind.
    Close();
    EXPECT_EQ(Calls().back(), "Zel_DestroyDevice|0");
}

TEST_F(SessionTest, DeviceTestOfASilentScale) {
    Answer(u"Zel_IsDeviceConnected", u"-22");
    StartLogged();
    Tcp(u"10.0.0.7", u"5001");
    const size_t logged = LogMessages().size();
    const v8host::CallResult test = DeviceTest();
    EXPECT_EQ(test.ret, Value::Bool(false));
    EXPECT_EQ(test.params[0], Value::WStr(kNoAnswerText));
    EXPECT_EQ(test.params[1], Value::Int32(42));
    // Both the parameter and the description hold the code's text alone, whereas a failed Open
    // puts the name Zel_IsDeviceConnected before it.
    EXPECT_EQ(LastError(), std::make_pair(-22, kNoAnswerText));
    // "No device" is destroyed twice: once by the failed connection cleaning up after itself, and
    // once by DeviceTest, which ends its session whatever the outcome. The log below shows the
    // same two Disconnect blocks, one before "False}" and one after it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Zel_IsDeviceConnected|LAN:UDP|TO:10.0.0.7:5001|0",
                                                 "Zel_DestroyDevice|0", "Zel_DestroyDevice|0"}));
    const std::vector<std::string> log = LogSince(logged);
    ASSERT_GE(log.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 12),
              (std::vector<std::string>{
                  "DeviceTest {", kVersionLine, "  Connect {",
                  "  conType = LAN:TCP; conSettings = CONNECT:10.0.0.7:5001; FnError = " +
                      Utf8(kNoAnswerText),
                  "  Zel_IsDeviceConnected " + Utf8(kNoAnswerText), "  Disconnect {", "  }",
                  "  False}", Utf8(kNoAnswerText), "  Disconnect {", "  }", "}"}));
}

TEST_F(SessionTest, DeviceTestLogsWithLoggingOffAndLeavesItOff) {
    struct LoggingCase {
        const char* label;
        std::u16string presence;
        bool answered;
    };
    const LoggingCase cases[] = {{"scale answers", u"0", true}, {"scale silent", u"-22", false}};
    for (const LoggingCase& c : cases) {
        SCOPED_TRACE(c.label);
        NewRecording();
        Answer(u"Zel_IsDeviceConnected", c.presence);
        StartLoggedOnCom3();
        // Logging is switched on first, which sets the folder, and then off, so the lines that
        // DeviceTest writes go to the file that LogMessages reads.
        Set(u"Debuge", Value::Bool(false));
        const size_t logged = LogMessages().size();
        EXPECT_EQ(DeviceTest().ret, Value::Bool(c.answered));
        const std::vector<std::string> log = LogSince(logged);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "DeviceTest {");
        EXPECT_EQ(log.back(), "}");
        // A test that succeeds writes 8 lines: the outer pair of braces, the version, three for
        // the connection and two for the disconnection. A silent scale adds the failure lines, so
        // 8 is the lower limit for both cases.
        EXPECT_GE(log.size(), 8u);
        // Off again: neither the next calls nor a connection of Open are logged.
        const size_t after = LogMessages().size();
        LastError();
        Open();
        Deliver();
        // Each of these three helpers makes a host call that writes to the log when logging is on.
        // In the second case Open also fails, and that goes unlogged too.
        EXPECT_EQ(LogMessages().size(), after);
        host.reset();
    }
}

TEST_F(SessionTest, TheConnectedMessageArrivesAfterTheHostCall) {
    StartLoggedOnCom3();
    const size_t logged = LogMessages().size();
    Open();
    // Posted while Open ran, handled only once the call has returned.
    EXPECT_EQ(LogSince(logged), OpenedLog("SERIAL", "COM3:57600,N,8,1"));
    const size_t calls = Calls().size();
    Deliver();
    // Skips the six lines of Open, so the first line left is the one written for the message; the
    // GetVersion line of Deliver stands after it.
    const std::vector<std::string> log = LogSince(logged + 6);
    ASSERT_FALSE(log.empty());
    // The number 1 is the last argument of Zel_SetID, and the text in brackets is the connection
    // string given to the same call. The driver reads both back from the library, as the two
    // recorded calls show.
    EXPECT_EQ(log.front(), "Весы №1 (COM3:57600,N,8,1)");
    EXPECT_EQ(CallsSince(calls),
              (std::vector<std::string>{"Zel_GetIDUserString|7", "Zel_GetIDUserParam|7"}));
    // Only once.
    Deliver();
    EXPECT_EQ(CallsSince(calls).size(), 2u);
}

TEST_F(SessionTest, TheConnectedMessageNamesTheScaleFromItsIdentification) {
    struct IdentificationCase {
        const char* label;
        const char16_t* variant;
        std::u16string userParam;  // the library's answer; empty: what Zel_SetID gave
        std::vector<std::string> lines;
    };
    const IdentificationCase cases[] = {
        {"as the session set it", u"full", u"", {"Весы №1 (COM3:57600,N,8,1)"}},
        {"another number", u"full", u"-12", {"Весы №-12 (COM3:57600,N,8,1)"}},
        // Without the optional export the line is left out.
        {"no identification", u"no_idstring", u"", {}},
    };
    for (const IdentificationCase& c : cases) {
        SCOPED_TRACE(c.label);
        NewRecording();
        ApplyDllPath(scratch, DllPathSetting::Text(FixtureZelDir(c.variant)));
        // With an empty entry no answer is set, and the library returns the number it was given by
        // Zel_SetID. The second case answers -12, which must appear with its sign.
        if (!c.userParam.empty()) Answer(u"Zel_GetIDUserParam", c.userParam);
        StartLoggedOnCom3();
        Open();
        const size_t logged = LogMessages().size();
        Deliver();
        std::vector<std::string> lines;
        for (const std::string& line : LogSince(logged)) {
            // rfind from position 0 tests whether the line begins with this name. It drops the
            // line that Deliver's own call adds and keeps those written for the message.
            if (line.rfind("GetVersion", 0) != 0) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        host.reset();
        // Cleared after each case so that the -12 does not reach the next one.
        testsupport::SetEnv(u"ZEL_FIXTURE_Zel_GetIDUserParam", std::nullopt);
    }
}

TEST_F(SessionTest, AFailedConnectionDestroysTheDevice) {
    // The message will carry -2, while the call itself still returns success. The host therefore
    // has its device identifier before the failure is known.
    PostAnswer(u"Zel_Connect", u"-2");
    Answer(u"Zel_CreateDevice", u"7,8");
    StartLoggedOnCom3();
    // The connection is started, so Open succeeds; its failure comes by message.
    const v8host::CallResult open = Open();
    EXPECT_EQ(open.ret, Value::Bool(true));
    EXPECT_EQ(open.params[0], Value::Str("7"));
    const size_t calls = Calls().size();
    const size_t logged = LogMessages().size();
    Deliver();
    const std::vector<std::string> log = LogSince(logged);
    ASSERT_FALSE(log.empty());
    // The connected message logs the bare code, whereas a failed reset message logs the code's
    // text.
    EXPECT_EQ(log.front(), "WM_ZEL_CONNECTED: -2");
    // The failure is handled when the message arrives: the driver destroys the device then,
    // without a call from the host to close it.
    EXPECT_EQ(CallsSince(calls), std::vector<std::string>{"Zel_DestroyDevice|7"});
    // The session is gone: Close names no device, and Open makes a new one.
    Close();
    EXPECT_EQ(Calls().back(), "Zel_DestroyDevice|0");
    EXPECT_EQ(Open().params[0], Value::Str("8"));
}

TEST_F(SessionTest, ALateConnectedMessageLeavesTheCurrentSessionAlone) {
    StartLoggedOnCom3();
    Open();
    Deliver();
    // A failure reported for a device of an earlier session.
    PostToDriver(kConnected, -2, 99);
    const size_t calls = Calls().size();
    Deliver();
    EXPECT_EQ(CallsSince(calls), std::vector<std::string>{"Zel_DestroyDevice|99"});
    Close();
    // The session still holds device 7. Had the late message cleared it, Close would have named
    // device 0.
    EXPECT_EQ(Calls().back(), "Zel_DestroyDevice|7");
}

// A positive wParam means the reset was done, and the mask is then fetched from the library; a
// negative one is an error code. calls is what the driver asks of the library on receiving the
// message.
struct ResetCase {
    const char* label;
    intptr_t wParam;
    std::u16string mask;  // what the library reports
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

TEST_F(SessionTest, TheResetMessageLogsTheMaskOrTheFailure) {
    // The log shows the mask as two hexadecimal digits: 10 gives 0x0A, 0x1F5 loses its upper part
    // and gives 0xF5, and -1 has all its low bits set and gives 0xFF. After a failure the mask is
    // not asked for at all, although the fixture has 10 ready.
    const ResetCase cases[] = {
        {"mask 10", 1, u"10", {"Mask: 0x0A"}, {"Zel_GetLastFileMask|7"}},
        {"only the low 8 bits", 1, u"0x1F5", {"Mask: 0xF5"}, {"Zel_GetLastFileMask|7"}},
        {"no mask", 1, u"-1", {"Mask: 0xFF"}, {"Zel_GetLastFileMask|7"}},
        {"failed",
         -4,
         u"10",
         {"WM_ZEL_RESETFILES: [-4] ERROR_READ_WRITE. ОШИБКА обмена данными с весами"},
         {}},
        {"failed with a code without a text", -50, u"10", {"WM_ZEL_RESETFILES: "}, {}},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.label);
        NewRecording();
        Answer(u"Zel_GetLastFileMask", c.mask);
        StartLoggedOnCom3();
        Open();
        // The connected message must be out of the way first, or its log line and its two library
        // calls would be taken for those of the reset.
        Deliver();
        // 7 is the session's device, the same one that Zel_GetLastFileMask is then asked about.
        PostToDriver(kResetFiles, c.wParam, 7);
        const size_t calls = Calls().size();
        const size_t logged = LogMessages().size();
        Deliver();
        std::vector<std::string> lines;
        for (const std::string& line : LogSince(logged)) {
            if (line.rfind("GetVersion", 0) != 0) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(CallsSince(calls), c.calls);
        host.reset();
    }
}

TEST_F(SessionTest, OtherMessagesAreNotTheDriversConcern) {
    StartLoggedOnCom3();
    Open();
    Deliver();
    // These are 1025, 1027 and 1030, neighbours of the two numbers the driver handles. They carry
    // -2 and the current device, so if one were taken for a connected message, device 7 would be
    // destroyed and the recording would show it.
    for (const uint32_t message : {kConnected - 1, kConnected + 1, kResetFiles + 1}) {
        PostToDriver(message, -2, 7);
    }
    const size_t calls = Calls().size();
    const size_t logged = LogMessages().size();
    Deliver();
    EXPECT_EQ(CallsSince(calls), std::vector<std::string>{});
    const std::vector<std::string> log = LogSince(logged);
    // The only line is the one from Deliver's GetVersion, so the three messages left no trace in
    // the log either.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "GetVersion {1.0.16}");
}

#ifndef _WIN32
// Without system windows the driver uses the library's: made with the object, given to
// Zel_Connect, emptied at the start of each host call and once more before it goes.
TEST_F(SessionTest, TheLibrarysMessageWindowServesTheDriver) {
    // Without this variable the fixture leaves the window calls out of its recording, which keeps
    // the call lists of the other tests the same on each platform. It is set before the start
    // because the window is made together with the object.
    SetVar(u"ZEL_FIXTURE_LOG_WINDOWS", u"1");
    StartLoggedOnCom3();
    Open();
    std::vector<std::string> calls = RawCalls();
    ASSERT_FALSE(calls.empty());
    const std::vector<std::string> created = Fields(calls.front());
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0], "Zel_CreateMessageWindow");
    // The raw number is kept so that the connection, the fetching and the destruction can all be
    // checked against the very window that was made.
    const std::string window = created[1];
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Zel_Connect|7|" + window + "|1026"), 1);
    // Every host call so far began by fetching what had arrived.
    const auto dispatches =
        std::count(calls.begin(), calls.end(), "Zel_DispatchMessages|" + window + "|0");
    EXPECT_EQ(dispatches, 5);  // two settings of the log, two of the port, and Open
    const size_t logged = LogMessages().size();
    // The connected message is still waiting when the object goes.
    host.reset();
    calls = RawCalls();
    ASSERT_GE(calls.size(), 4u);
    // The order matters: the waiting message is fetched and handled, with its two identification
    // calls, and then the window is destroyed. With the window gone first, the message would be
    // lost and the scale's line missing from the log.
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 4, calls.end()),
        (std::vector<std::string>{"Zel_DispatchMessages|" + window + "|0", "Zel_GetIDUserString|7",
                                  "Zel_GetIDUserParam|7", "Zel_DestroyMessageWindow|" + window}));
    EXPECT_EQ(LogSince(logged), std::vector<std::string>{"Весы №1 (COM3:57600,N,8,1)"});
}

// No completion message could reach the driver: such a library is not loaded.
TEST_F(SessionTest, ALibraryWithoutMessageWindowsIsNotLoadedHere) {
    // The object is still made and accepts settings; the missing exports show at Open, with the
    // same -99 as a missing library.
    ApplyDllPath(scratch, DllPathSetting::Text(FixtureZelDir(u"no_windows")));
    StartLoggedOnCom3();
    EXPECT_EQ(Open().ret, Value::Bool(false));
    EXPECT_EQ(LastError(), std::make_pair(-99, std::u16string(u"Not loaded zel.dll")));
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}
#else
// With system windows the host's message loop serves the driver's window; nothing is fetched.
TEST_F(SessionTest, TheSystemWindowServesTheDriver) {
    StartLoggedOnCom3();
    Open();
    EXPECT_TRUE(testsupport::WindowExists(DriverWindow()));
    const size_t logged = LogMessages().size();
    Call(u"GetVersion", {});
    // The message is already waiting or on its way, yet a host call handles nothing of it here;
    // the single line is GetVersion's own.
    EXPECT_EQ(LogSince(logged), std::vector<std::string>{"GetVersion {1.0.16}"});
    EXPECT_GE(testsupport::PumpMessages(), 1);
    // Skips the GetVersion line above. The scale's line appears only after the thread's messages
    // have been pumped.
    EXPECT_EQ(LogSince(logged + 1), std::vector<std::string>{"Весы №1 (COM3:57600,N,8,1)"});
    // The number is kept from before the reset so that the same window can be looked for once the
    // object, which owns it, is gone.
    const uintptr_t window = DriverWindow();
    host.reset();
    EXPECT_FALSE(testsupport::WindowExists(window));
}
#endif

}  // namespace
