// Finding, loading and binding the scale library, and what GetLastError reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "driver_host.h"
#include "platform/shared_library.h"

using v8host::Value;

namespace {

// The text says zel.dll on each platform, also where platform::ZelLibraryFileName() gives another
// name, so the tests can compare it literally.
const std::u16string kNotLoaded = u"Not loaded zel.dll";
// The stand-in library lets every session open; this stands for that outcome.
const std::u16string kOpened = u"(opened)";

std::filesystem::path Fs(const std::u16string& path) {
    return std::filesystem::path(path);
}

// Overwriting lets a test copy to the same place again. A copy that fails throws, which ends the
// test as failed instead of leaving it to run without the file.
void CopyFile(const std::u16string& from, const std::u16string& to) {
    std::filesystem::copy_file(Fs(from), Fs(to), std::filesystem::copy_options::overwrite_existing);
}

// kOpened when Open made a session with the stand-in's device, else the description of the
// failure.
std::u16string OpenOutcome(v8host::HostSession& session) {
    // Takes any session, so tests that load a copied add-in can use it as well as those with the
    // fixture's host. GetLastError is called straight after Open, before another call can replace
    // what it reports.
    const v8host::CallResult open = session.Call(u"Open", {Value::Empty()});
    const v8host::CallResult last = session.Call(u"GetLastError", {Value::Empty()});
    if (open.ret == Value::Bool(true)) {
        EXPECT_EQ(open.params[0], Value::Str("7"));
        EXPECT_EQ(last.ret, Value::Int32(0));
        return kOpened;
    }
    EXPECT_EQ(open.ret, Value::Bool(false));
    EXPECT_EQ(open.params[0], Value::Str("0"));
    // A failure here must be -99, the code for a library that could not be used. A scale that does
    // not answer would give another code and be noticed even if a caller did not compare the text.
    EXPECT_EQ(last.ret, Value::Int32(-99));
    return last.params[0].wstr;
}

class DriverLibraryTest : public DriverTest {
  protected:
    // What Open reports tells whether the object found the library with all it needs.
    std::u16string OpenDescription() { return OpenOutcome(*host); }
};

// One registry setting and what OpenOutcome must return for it: kOpened or the failure's text.
struct LoadCase {
    const char* label;
    DllPathSetting setting;
    std::u16string expected;
};

// For each case the registry is written first and the object made after it. Creation succeeds in
// all six; a library that is missing or lacks a required export shows up when Open is called.
TEST_F(DriverLibraryTest, LoadsTheLibraryOfTheRegisteredDirectory) {
    const std::u16string full = FixtureZelDir(u"full");
    const LoadCase cases[] = {
        {"all exports", DllPathSetting::Text(full), kOpened},
        {"without an optional export", DllPathSetting::Text(FixtureZelDir(u"no_idstring")),
         kOpened},
        {"without a required export", DllPathSetting::Text(FixtureZelDir(u"no_getfile")),
         kNotLoaded},
        {"directory without the library", DllPathSetting::Text(emptyZelDir.path()), kNotLoaded},
        {"directory that does not exist", DllPathSetting::Text(emptyZelDir.path() + u"missing"),
         kNotLoaded},
        // Without a final separator the name is appended as it is: ...fullzel.dll.
        {"no final separator", DllPathSetting::Text(WithoutSeparator(full)), kNotLoaded},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        ApplyDllPath(scratch, c.setting);
        Start();
        EXPECT_EQ(OpenDescription(), c.expected);
        // Start makes the new session before its assignment drops the old one, so without this
        // reset two objects would exist for a moment at each turn.
        host.reset();
    }
}

TEST_F(DriverLibraryTest, DirectoryIsAPrefixOfTheFileName) {
    // DLLPath need not name a folder at all: with "scale" at its end and a library called zel.dll,
    // the file opened is scalezel.dll in the scratch folder.
    const std::u16string prefix = scratch.path() + u"scale";
    CopyFile(FixtureZelDir(u"full") + platform::ZelLibraryFileName(),
             prefix + platform::ZelLibraryFileName());
    ApplyDllPath(scratch, DllPathSetting::Text(prefix));
    Start();
    EXPECT_EQ(OpenDescription(), kOpened);
}

// One DLLPath serves a 32-bit and a 64-bit host on one PC: each add-in takes the library of its
// own architecture from it and no other.
TEST_F(DriverLibraryTest, TakesTheLibraryOfItsOwnArchitecture) {
    // The same working library is copied under the names that are not this build's own, so a
    // refusal can come only from the name and not from the content.
    const std::u16string zel = FixtureZelDir(u"full") + platform::ZelLibraryFileName();
    for (const char16_t* other : {u"zel.dll", u"zel64.dll", u"libzel.so"}) {
        if (other != platform::ZelLibraryFileName()) CopyFile(zel, scratch.path() + other);
    }
    ApplyDllPath(scratch, DllPathSetting::Text(scratch.path()));
    Start();
    EXPECT_EQ(OpenDescription(), kNotLoaded) << "took another architecture's library";
    // The object goes before the right file is added, so the second Open belongs to a new object
    // and owes nothing to the first one's failed attempt.
    host.reset();

    CopyFile(zel, scratch.path() + platform::ZelLibraryFileName());
    Start();
    EXPECT_EQ(OpenDescription(), kOpened);
}

TEST_F(DriverLibraryTest, DllPathThatIsNotATextFailsTheCreation) {
    ApplyDllPath(scratch, DllPathSetting::Number());
    // A session of its own is used because Start asserts that the creation succeeds, and here it
    // must fail.
    v8host::HostSession session(AddinPath());
    EXPECT_FALSE(session.Create(u"T_TavrixLBSDrv"));
    EXPECT_FALSE(session.Created());
}

// An empty or missing DLLPath means the add-in's own directory, never the current one.
TEST_F(DriverLibraryTest, WithoutDllPathTheLibraryBesideTheAddInIsUsed) {
    // The add-in is copied to a folder of the test, so that "beside the add-in" is a place where
    // the library can be put and taken away without touching the built files.
    testsupport::TempDir addinDir;
    testsupport::TempDir currentDir;
    const std::u16string addinName = Fs(AddinPath()).filename().u16string();
    const std::u16string zel = FixtureZelDir(u"full") + platform::ZelLibraryFileName();
    CopyFile(AddinPath(), addinDir.path() + addinName);
    CopyFile(zel, currentDir.path() + platform::ZelLibraryFileName());
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current folder holds a library that would load. If the driver asked for it by bare name,
    // the first Open below would succeed and give the mistake away.
    std::filesystem::current_path(Fs(currentDir.path()));

    // An absent value and an empty text must behave alike. Each round first opens with nothing
    // beside the add-in, then with the library there.
    for (const DllPathSetting& setting : {DllPathSetting::None(), DllPathSetting::Text(u"")}) {
        ApplyDllPath(scratch, setting);
        {
            // The inner block ends this session before the library is copied, so the next one
            // starts from nothing.
            v8host::HostSession alone(addinDir.path() + addinName);
            ASSERT_TRUE(alone.Create());
            EXPECT_EQ(OpenOutcome(alone), kNotLoaded) << "loaded from the current directory";
        }
        CopyFile(zel, addinDir.path() + platform::ZelLibraryFileName());
        {
            v8host::HostSession beside(addinDir.path() + addinName);
            ASSERT_TRUE(beside.Create());
            EXPECT_EQ(OpenOutcome(beside), kOpened);
        }
        // The next round must again begin without the library. The session above has ended by now,
        // which matters on Windows, where a loaded library's file cannot be deleted.
        std::filesystem::remove(Fs(addinDir.path() + platform::ZelLibraryFileName()));
    }
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous);
}

// The user's DLLPath first, then the machine's, then the add-in's own directory; an empty value
// counts as none.
TEST_F(DriverLibraryTest, UserThenMachineThenOwnDirectory) {
    testsupport::TempDir addinDir;
    const std::u16string addinName = Fs(AddinPath()).filename().u16string();
    // A good library lies beside this copy of the add-in in all cases. A kNotLoaded below
    // therefore means that a registered folder was tried and failed, and that the driver did not
    // fall back to its own.
    CopyFile(AddinPath(), addinDir.path() + addinName);
    CopyFile(FixtureZelDir(u"full") + platform::ZelLibraryFileName(),
             addinDir.path() + platform::ZelLibraryFileName());
    // Every directory below but the add-in's holds a library that cannot be bound, or none.
    const DllPathSetting none = DllPathSetting::None();
    const DllPathSetting empty = DllPathSetting::Text(u"");
    const DllPathSetting full = DllPathSetting::Text(FixtureZelDir(u"full"));
    const DllPathSetting broken = DllPathSetting::Text(FixtureZelDir(u"no_getfile"));
    const DllPathSetting missing = DllPathSetting::Text(emptyZelDir.path());
    struct OrderCase {
        const char* label;
        DllPathSetting user, machine;
        std::optional<std::u16string> expected;  // nullopt: the object is not made
    };
    // The first value that is not empty decides, even if its library cannot be used. With
    // `missing` for the user and none for the machine the result is kNotLoaded, although the
    // add-in's own folder would serve; with an empty user's value the machine's is read instead.
    const OrderCase cases[] = {
        {"the user's before the machine's", broken, full, kNotLoaded},
        {"the user's, whatever the machine's", full, broken, kOpened},
        {"the user's before the own directory", missing, none, kNotLoaded},
        {"the machine's without the user's", none, broken, kNotLoaded},
        {"the machine's after an empty user's", empty, missing, kNotLoaded},
        {"the machine's without the user's, loaded", none, full, kOpened},
        {"the own directory without either", none, none, kOpened},
        {"the own directory after empty ones", empty, empty, kOpened},
        {"the machine's that is not a text", none, DllPathSetting::Number(), std::nullopt},
    };
    // No machine-wide value outlives the test, whatever it ends with.
    struct MachineKeyRemoved {
        // The destructor also runs when an ASSERT in the loop returns early. The fixture's folder
        // it refers to outlives it, as a member of the test object.
        const testsupport::TempDir& scratch;
        ~MachineKeyRemoved() { ApplyDllPath(scratch, DllPathSetting::None()); }
    } removed{scratch};
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.label);
        ApplyDllPath(scratch, c.user, c.machine);
        v8host::HostSession session(addinDir.path() + addinName);
        // A value of the wrong kind stops the creation itself, so there is no session to open and
        // the case ends here.
        if (!c.expected) {
            EXPECT_FALSE(session.Create());
            continue;
        }
        ASSERT_TRUE(session.Create()) << session.LastError();
        EXPECT_EQ(OpenOutcome(session), *c.expected);
    }
}

// Before any operation the code is already -99 with an empty text, and the two settings made by
// EnableLog do not change that. The method is called by its Russian name, yet the log has the
// English one.
TEST_F(DriverLibraryTest, LastErrorOfANewObject) {
    Start();
    EnableLog();
    const v8host::CallResult last = Call(u"ПолучитьОшибку", {Value::Empty()});
    EXPECT_EQ(last.ret, Value::Int32(-99));
    EXPECT_EQ(last.params[0], Value::WStr(u""));
    // The log line joins the code's own text and the description with a carriage return. The
    // description is empty here, so nothing stands between \r and the brace.
    EXPECT_EQ(LogMessages().back(), "GetLastError {[-99] ошибка инициализации\r}");
}

TEST_F(DriverLibraryTest, LastErrorAfterFailuresWithoutTheLibrary) {
    Start();
    EnableLog();
    const v8host::CallResult open = Call(u"Open", {Value::Empty()});
    EXPECT_EQ(open.ret, Value::Bool(false));
    EXPECT_EQ(open.params[0], Value::Str("0"));
    // Settings in between change neither the code nor the description.
    Set(u"Timeout", Value::Int32(10));
    v8host::CallResult last = Call(u"GetLastError", {Value::Empty()});
    EXPECT_EQ(last.ret, Value::Int32(-99));
    EXPECT_EQ(last.params[0], Value::WStr(kNotLoaded));
    EXPECT_EQ(LogMessages().back(),
              "GetLastError {[-99] ошибка инициализации\rNot loaded zel.dll}");

    // Close fails with a text of its own, which replaces the one from Open while the code stays
    // -99.
    const v8host::CallResult close = Call(u"Close", {Value::WStr(u"0")});
    EXPECT_EQ(close.ret, Value::Bool(false));
    last = Call(u"GetLastError", {Value::Empty()});
    EXPECT_EQ(last.ret, Value::Int32(-99));
    EXPECT_EQ(last.params[0], Value::WStr(u"ERROR: Not loadedzel.dll"));

    const v8host::CallResult test = Call(u"DeviceTest", {Value::Empty(), Value::Int32(5)});
    EXPECT_EQ(test.ret, Value::Bool(false));
    // DeviceTest reports the text of the code, not the description of the loading failure, and
    // leaves its second parameter at the 5 it was given.
    EXPECT_EQ(test.params[0], Value::WStr(u"[-99] ошибка инициализации"));
    EXPECT_EQ(test.params[1], Value::Int32(5));
}

TEST_F(DriverLibraryTest, DeviceTestLogsEvenWithLoggingOff) {
    Start();
    EnableLog();
    Set(u"Debuge", Value::Bool(false));
    // Counted after logging is switched off, so log[before] below is the first line that
    // DeviceTest itself writes.
    const size_t before = LogMessages().size();
    Call(u"DeviceTest", {Value::Empty(), Value::Empty()});
    const std::vector<std::string> log = LogMessages();
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log[before], "DeviceTest {");
    EXPECT_EQ(log.back(), "}");
    // Logging is off again afterwards.
    Call(u"GetVersion", {});
    // GetVersion writes a line of its own when logging is on, so an unchanged count shows that
    // DeviceTest put the setting back.
    EXPECT_EQ(LogMessages().size(), log.size());
}

}  // namespace
