// A host session against the fixture add-in, in-process.
#include <gtest/gtest.h>

#include <memory>

#include "v8host_output.h"
#include "v8host_session.h"
#include "v8host_test_paths.h"

namespace {

using v8host::CallResult;
using v8host::HostSession;
using v8host::Value;

// A failed Create is only an EXPECT here, because ASSERT cannot be used in a function that returns
// a value. The test therefore goes on with a session that has no object, and its own checks fail
// after this one.
std::unique_ptr<HostSession> Started(std::u16string_view className = {}) {
    auto session = std::make_unique<HostSession>(v8host_test::FixturePath());
    EXPECT_TRUE(session->Create(className)) << session->LastError();
    return session;
}

TEST(V8HostSession, StartsTheObjectAsTheHostDoes) {
    auto s = Started();
    EXPECT_EQ(s->ClassNamesText(), u"TFixture|TSecond");
    EXPECT_EQ(s->ClassNames(), (std::vector<std::u16string>{u"TFixture", u"TSecond"}));
    EXPECT_EQ(s->ClassName(), u"TFixture");
    EXPECT_EQ(s->ExtensionName(), u"Fixture");
    EXPECT_EQ(s->Info(), 2000);
    EXPECT_NE(s->ClassObjectResult(), 0);

    const CallResult log = s->Call(u"Log", {});
    ASSERT_TRUE(log.ok);
    // The whole text is compared, so both the set of start-up calls and their order are fixed: a
    // call that Create adds, drops or moves fails here.
    EXPECT_EQ(log.ret,
              Value::WStr(u"Init,setMemManager,GetInfo,RegisterExtensionAs,SetLocale:" +
                          HostSession::DefaultLocale() + u",SetUserInterfaceLanguageCode:ru"));
    // Destroy has to come before the checks below: DestroyObjectResult() reports on it, and the
    // balance is then taken over the whole session, tear-down included.
    s->Destroy();
    EXPECT_FALSE(s->Created());
    EXPECT_EQ(s->DestroyObjectResult(), 0);
    EXPECT_TRUE(s->Memory().Balanced());
    EXPECT_TRUE(s->Problems().empty());
}

TEST(V8HostSession, ReadsTheMethodTable) {
    auto s = Started();
    const std::vector<v8host::MethodInfo>& m = s->Methods();
    // ASSERT, because the entries are indexed below and a shorter table would be read past its
    // end.
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0].number, 0);
    EXPECT_EQ(m[0].name, u"Echo");
    EXPECT_EQ(m[0].russianName, u"Эхо");
    EXPECT_EQ(m[0].params, 1);
    EXPECT_TRUE(m[0].hasRetVal);
    EXPECT_EQ(m[1].name, u"Fail");
    EXPECT_EQ(m[1].russianName, u"Ошибка");
    EXPECT_EQ(m[1].params, 0);
    EXPECT_FALSE(m[1].hasRetVal);
    EXPECT_EQ(m[4].params, 2);
    // A lookup takes the name in either language and ignores letter case: ECHO finds Echo, number
    // 0. An unknown name gives -1, which is no valid number because numbering starts at 0.
    EXPECT_EQ(s->FindMethod(u"Сумма"), 4);
    EXPECT_EQ(s->FindMethod(u"ECHO"), 0);
    EXPECT_EQ(s->FindMethod(u"nothing"), -1);
    // 99 lies beyond the nine methods; the answer is no value at all, which a caller can tell from
    // an empty name.
    EXPECT_EQ(s->GetMethodName(99, 0), std::nullopt);
}

TEST(V8HostSession, DescribesTheAddIn) {
    auto s = Started();
    const std::string text = v8host::DescribeText(*s);
    // The line break is part of each searched text, so the value must end there: "info: 2000"
    // followed by another digit would not match.
    EXPECT_NE(text.find("class names: TFixture|TSecond\n"), std::string::npos) << text;
    EXPECT_NE(text.find("class: TFixture\n"), std::string::npos);
    EXPECT_NE(text.find("extension: Fixture\n"), std::string::npos);
    EXPECT_NE(text.find("info: 2000\n"), std::string::npos);
    // Heading and first entry are searched as one text, which also fixes that the entry follows
    // its heading directly.
    EXPECT_NE(text.find("properties: 1\n  0  Counter / Счётчик  readable, writable\n"),
              std::string::npos);
    EXPECT_NE(text.find("methods: 9\n  0  Echo / Эхо  params 1, returns a value\n"
                        "  1  Fail / Ошибка  params 0, no return value\n"),
              std::string::npos);
}

TEST(V8HostSession, EchoesEveryKindOfValue) {
    auto s = Started();
    // An empty string and Empty() are separate cases, since the two must not turn into each other.
    // The Str bytes are not valid UTF-8 and must pass unchanged. The blob is built with its
    // length, 2, because it starts with a zero byte and would otherwise come out empty.
    const Value values[] = {
        Value::WStr(u"привет мир"),
        Value::WStr(u""),
        Value::Str("\xCF\xF0"),
        Value::Int32(-12),
        Value::Double(1.5),
        Value::Bool(true),
        Value::Empty(),
        Value::Date(45291.25),
        Value::Blob(std::string("\0\xff", 2)),
    };
    for (const Value& v : values) {
        SCOPED_TRACE(std::string(v8host::TypeName(v.type)));
        // Called by the Russian name, yet the result gives number 0: both names lead to the same
        // method.
        const CallResult r = s->Call(u"Эхо", {v});
        EXPECT_TRUE(r.called);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.method, 0);
        EXPECT_EQ(r.ret, v);
        ASSERT_EQ(r.params.size(), 1u);
        // The argument is read back after the call as well, so a value damaged on the way in is
        // told apart from one damaged on the way out.
        EXPECT_EQ(r.params[0], v);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_TRUE(r.problems.empty());
    }
    s->Destroy();
    EXPECT_TRUE(s->Memory().Balanced());
}

TEST(V8HostSession, CapturesAddErrorPerCall) {
    auto s = Started();
    const CallResult r = s->Call(u"Fail", {});
    // `called` says the add-in was reached and `ok` what it answered. A call the host itself
    // refuses has both a false `called` and a hostError instead.
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].wcode, 1006);
    EXPECT_EQ(r.errors[0].source, u"TFixture");
    EXPECT_EQ(r.errors[0].descr, u"Fixture failure: \"quoted\"\n\\ ошибка");
    EXPECT_EQ(r.errors[0].scode, -2147467259L);

    // A result holds the errors of its own call only, while the connection keeps them all: after
    // one failing and one good call this list is empty and the connection still has 1.
    const CallResult next = s->Call(u"Echo", {Value::Int32(1)});
    EXPECT_TRUE(next.errors.empty());
    EXPECT_EQ(s->Connection().Errors().size(), 1u);
}

TEST(V8HostSession, FreesWhatTheAddInHandsBack) {
    auto s = Started();
    const CallResult alloc = s->Call(u"Alloc", {});
    // The last character lies outside the basic plane and takes two UTF-16 units, so a length
    // counted in characters would cut the text short.
    EXPECT_EQ(alloc.ret, Value::WStr(u"Выделено \U0001F600"));
    const CallResult ansi = s->Call(u"Ansi", {});
    EXPECT_EQ(ansi.ret, Value::Str("\xCF\xF0\xE8\xE2\xE5\xF2"));

    // The add-in frees the parameter the host allocated and puts its own text there.
    const CallResult replaced = s->Call(u"Replace", {Value::WStr(u"original")});
    EXPECT_TRUE(replaced.ok);
    EXPECT_EQ(replaced.ret, Value::Empty());
    ASSERT_EQ(replaced.params.size(), 1u);
    // Parameters are read back after the call, so the result shows the add-in's text and not the
    // "original" that was passed.
    EXPECT_EQ(replaced.params[0], Value::WStr(u"replaced"));

    const v8host::MemoryManager::Counters before = s->MemoryCounters();
    // Already equal before Destroy: every block of these three calls was freed by the time the
    // call was over, not left for tear-down.
    EXPECT_EQ(before.allocations, before.frees);
    s->Destroy();
    EXPECT_TRUE(s->Memory().Balanced());
}

TEST(V8HostSession, CountsALeak) {
    auto s = Started();
    // A leak does not make the call fail; it shows only in the counters once the object is gone.
    EXPECT_TRUE(s->Call(u"Leak", {}).ok);
    s->Destroy();
    const v8host::MemoryManager::Counters c = s->MemoryCounters();
    // Exactly one block of 16 bytes stays: with n frees there are n + 1 allocations.
    EXPECT_EQ(c.allocations, c.frees + 1);
    EXPECT_EQ(c.bytesOutstanding, 16u);
    EXPECT_FALSE(s->Memory().Balanced());
}

TEST(V8HostSession, ReportsTextsNotFromTheHostsMemory) {
    auto s = Started();
    const CallResult r = s->Call(u"Foreign", {});
    // The text still arrives in full; its origin is reported beside it as a problem and counted as
    // a foreign free.
    EXPECT_EQ(r.ret, Value::WStr(u"static"));
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0], "ret: memory not from the host's memory manager");
    EXPECT_EQ(s->MemoryCounters().foreignFrees, 1u);
    EXPECT_NE(v8host::CallJson("Foreign", r).find("\"problems\":["), std::string::npos);
}

TEST(V8HostSession, FillsMissingArgumentsFromDefaultsAndRefusesTooMany) {
    auto s = Started();
    // Parameters are numbered from 0: the second one of Sum (method 4) defaults to 10, the first
    // has no default.
    EXPECT_EQ(s->GetParamDefValue(4, 1), Value::Int32(10));
    EXPECT_EQ(s->GetParamDefValue(4, 0), std::nullopt);

    CallResult r = s->Call(u"Sum", {Value::Int32(1)});
    EXPECT_TRUE(r.ok);
    // 1 was given and 10 filled in, which makes 11. The result lists both parameters, not just the
    // one that was passed.
    EXPECT_EQ(r.ret, Value::Int32(11));
    EXPECT_EQ(r.params, (std::vector<Value>{Value::Int32(1), Value::Int32(10)}));

    r = s->Call(u"Sum", {Value::Int32(1), Value::Int32(2), Value::Int32(3)});
    // The host counts the arguments before it calls, so the add-in never sees the three values.
    EXPECT_FALSE(r.called);
    EXPECT_EQ(r.hostError, "too many arguments: the method takes 2");

    // Echo has no default: the host passes an empty value.
    r = s->Call(u"Echo", {});
    EXPECT_TRUE(r.ok);
    // One empty value is not the same as no arguments: the list has one element.
    EXPECT_EQ(r.params, std::vector<Value>{Value::Empty()});

    r = s->Call(u"NoSuchMethod", {});
    EXPECT_FALSE(r.called);
    EXPECT_EQ(r.hostError, "unknown method");
}

// Unlike Call, these take a method number and fill in no defaults: Sum with one argument fails
// here, where Call would add the 10.
TEST(V8HostSession, RawCallsPassExactlyWhatTheyAreGiven) {
    auto s = Started();
    // The fixture refuses a wrong parameter count.
    EXPECT_FALSE(s->CallAsFunc(4, {Value::Int32(1)}).ok);
    const CallResult asProc = s->CallAsProc(0, {Value::WStr(u"x")});
    EXPECT_TRUE(asProc.ok);
    // Echo called as a procedure succeeds but has nowhere to return its value, so the result stays
    // empty.
    EXPECT_EQ(asProc.ret, Value::Empty());
    const CallResult asFunc = s->CallAsFunc(4, {Value::Int32(2), Value::Int32(3)});
    EXPECT_EQ(asFunc.ret, Value::Int32(5));
    s->Destroy();
    EXPECT_TRUE(s->Memory().Balanced());
}

TEST(V8HostSession, Properties) {
    auto s = Started();
    EXPECT_EQ(s->GetNProps(), 1);
    EXPECT_EQ(s->FindProp(u"счётчик"), 0);
    EXPECT_EQ(s->FindProp(u"nothing"), -1);
    EXPECT_EQ(s->GetPropName(0, 1), u"Счётчик");
    EXPECT_TRUE(s->IsPropReadable(0));
    EXPECT_TRUE(s->IsPropWritable(0));
    EXPECT_TRUE(s->SetPropVal(0, Value::Int32(5)));
    EXPECT_EQ(s->GetPropVal(0), Value::Int32(5));
    // Counter takes a number; text is refused with false, not converted.
    EXPECT_FALSE(s->SetPropVal(0, Value::WStr(u"no")));
    EXPECT_EQ(s->GetPropVal(3), std::nullopt);
    const std::vector<v8host::PropInfo> props = s->Props();
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0].name, u"Counter");
    s->Destroy();
    EXPECT_TRUE(s->Memory().Balanced());
}

TEST(V8HostSession, CreatesTheNamedClass) {
    auto s = Started(u"TSecond");
    EXPECT_EQ(s->ClassName(), u"TSecond");
    EXPECT_EQ(s->ExtensionName(), u"Second");
}

TEST(V8HostSession, ReportsAnUnknownClass) {
    // Made directly, because Started() expects Create to succeed.
    HostSession s(v8host_test::FixturePath());
    EXPECT_FALSE(s.Create(u"TNone"));
    EXPECT_EQ(s.LastError(), "GetClassObject gave no object for TNone");
    EXPECT_FALSE(s.Created());
    EXPECT_EQ(s.ClassObjectResult(), 0);
    // The session object outlives the failed Create, and a call on it is answered with an error
    // instead of reaching for an object.
    const CallResult r = s.Call(u"Echo", {});
    EXPECT_FALSE(r.called);
    EXPECT_EQ(r.hostError, "no object");
}

TEST(V8HostSession, ThrowsForAMissingLibrary) {
    // The library is loaded in the constructor, so a missing file throws before Create is reached;
    // an unknown class, by contrast, is reported by its return value.
    EXPECT_THROW(HostSession(v8host_test::FixturePath() + u".missing"), v8host::HostError);
}

TEST(V8HostSession, LowLevelEscape) {
    auto s = Started();
    const auto& lx = s->LanguageExtender();
    // InterfaceSelf must be given the constant of the same interface whose function is called, as
    // each interface has its own self pointer.
    EXPECT_EQ(lx.GetNMethods(s->InterfaceSelf(v8host::abi::kLanguageExtender)), 9);
    EXPECT_EQ(s->InitDone().GetInfo(s->InterfaceSelf(v8host::abi::kInitDone)), 2000);

    void* none = nullptr;
    // A pointer to a null object and a null pointer are both refused with -1, where a real object
    // gives 0.
    EXPECT_EQ(s->DestroyObjectExport()(&none), -1);
    EXPECT_EQ(s->DestroyObjectExport()(nullptr), -1);

    // Destroying the object behind the session's back.
    s->InitDone().Done(s->InterfaceSelf(v8host::abi::kInitDone));
    void* object = s->Object();
    EXPECT_EQ(s->DestroyObjectExport()(&object), 0);
    EXPECT_EQ(object, nullptr);
    // The export cleared only the local copy of the pointer. Without this the session would still
    // hold the destroyed object when Destroy runs.
    s->ForgetObject();
    s->Destroy();
    EXPECT_TRUE(s->Memory().Balanced());
}

}  // namespace
