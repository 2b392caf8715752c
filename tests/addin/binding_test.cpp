// The host binding, driven through the host's own tables: class list and creation, method and
// property lookup, results and arguments, and failures escaping a handler.
#include <gtest/gtest.h>

#include <algorithm>

#include "addin_paths.h"
#include "v8host_session.h"

using v8host::HostSession;
using v8host::Value;

namespace {

// The value passes through int32_t to become negative, -2147467259, even where long has 64 bits.
// Cast directly, it would be 2147500037 there and would not equal the host's code.
const long kE_FAIL = static_cast<long>(static_cast<int32_t>(0x80004005u));

// What the host should see of one method. The number is the method's index, by which the host
// calls it.
struct MethodRow {
    long number;
    std::u16string name;
    std::u16string russianName;
    long params;
};

// The order is part of the contract checked here: a method inserted in the middle would shift the
// numbers of those after it.
const MethodRow kDriverMethods[] = {
    {0, u"GetVersion", u"ПолучитьНомерВерсии", 0},
    {1, u"GetDescription", u"ПолучитьОписание", 7},
    {2, u"GetLastError", u"ПолучитьОшибку", 1},
    {3, u"GetParameters", u"ПолучитьПараметры", 1},
    {4, u"SetParameter", u"УстановитьПараметр", 2},
    {5, u"Open", u"Подключить", 1},
    {6, u"Close", u"Отключить", 1},
    {7, u"DeviceTest", u"ТестУстройства", 2},
    {8, u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1},
    {9, u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1},
    {10, u"UploadGoods", u"ВыгрузитьТовары", 3},
    {11, u"ClearGoods", u"ОчиститьТовары", 1},
};

class DriverBinding : public ::testing::Test {
  protected:
    // The registry is cleared before the object is created, so settings left by an earlier test
    // can't reach it. A failed creation ends the test here, before its body uses the object.
    void SetUp() override {
        testsupport::ClearRegistry();
        ASSERT_TRUE(host.Create(u"T_TavrixLBSDrv")) << host.LastError();
    }
    HostSession host{AddinPath()};
};

// The class of revision 2001 first, then that of the current equipment interface.
TEST_F(DriverBinding, ListsBothClassesAndNamesItsExtension) {
    // The list is compared as one text, which pins the order of the classes as well as their
    // names.
    EXPECT_EQ(host.ClassNamesText(), u"T_TavrixLBSDrv|T_TavrixLBSDrv4");
    EXPECT_EQ(host.ExtensionName(), u"TavrixLBSDrvN8");
    EXPECT_EQ(host.Info(), 2000);
    EXPECT_EQ(host.GetNProps(), 0);
    // A name that isn't found gives -1, as 0 is a valid number.
    EXPECT_EQ(host.FindProp(u"Anything"), -1);
}

TEST_F(DriverBinding, RegistersTwelveFunctionsWithBothNames) {
    // Both counts are asserted, not just expected, because the loop below indexes the list by
    // method number.
    ASSERT_EQ(host.GetNMethods(), 12);
    ASSERT_EQ(host.Methods().size(), 12u);
    for (const MethodRow& row : kDriverMethods) {
        SCOPED_TRACE(platform::ToUtf8(row.name));
        const v8host::MethodInfo& info = host.Methods()[static_cast<size_t>(row.number)];
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.russianName, row.russianName);
        EXPECT_EQ(info.params, row.params);
        EXPECT_TRUE(info.hasRetVal);
        // Either name must lead to the same number, so scripts in both languages reach one method.
        EXPECT_EQ(host.FindMethod(row.name), row.number);
        EXPECT_EQ(host.FindMethod(row.russianName), row.number);
    }
    // The second argument picks the language: 0 for the English name, 1 for the Russian one.
    EXPECT_EQ(host.GetMethodName(7, 0), u"DeviceTest");
    EXPECT_EQ(host.GetMethodName(7, 1), u"ТестУстройства");
}

// Other letter case, a trailing blank and an empty name each miss. The Russian name is tried in
// lower case too, since folding Latin letters alone would pass the first check.
TEST_F(DriverBinding, NamesCompareExactly) {
    EXPECT_EQ(host.FindMethod(u"getversion"), -1);
    EXPECT_EQ(host.FindMethod(u"GetVersion "), -1);
    EXPECT_EQ(host.FindMethod(u"получитьномерверсии"), -1);
    EXPECT_EQ(host.FindMethod(u""), -1);
}

// Without defaults, a script has to pass every argument itself. Each parameter of each method is
// asked about, so a default added to just one of them shows up here.
TEST_F(DriverBinding, HasNoDefaultParameterValues) {
    for (const MethodRow& row : kDriverMethods) {
        for (long param = 0; param < row.params; ++param) {
            EXPECT_FALSE(host.GetParamDefValue(row.number, param).has_value())
                << platform::ToUtf8(row.name) << " " << param;
        }
    }
}

// One call returns a text and the other also gets an argument it may fill. The object is destroyed
// before the balance is taken, so memory it still held would count as lost.
TEST_F(DriverBinding, HandsBackOnlyHostMemory) {
    host.Call(u"GetVersion", {});
    host.Call(u"GetParameters", {Value::Empty()});
    host.Destroy();
    EXPECT_TRUE(host.Problems().empty());
    EXPECT_TRUE(host.Memory().Balanced());
    // Without this, a run that never allocated from the host would pass as balanced.
    EXPECT_GT(host.MemoryCounters().allocations, 0u);
}

TEST(DriverObjects, ClassNameIsCaseSensitiveAndDestroyOfNullDoesNothing) {
    HostSession host(AddinPath());
    EXPECT_FALSE(host.Create(u"t_tavrixlbsdrv"));
    EXPECT_FALSE(host.Created());
    void* none = nullptr;
    // The exported function is called directly, with a pointer to a null object: it must report 0
    // and leave the pointer null.
    EXPECT_EQ(host.DestroyObjectExport()(&none), 0);
    EXPECT_EQ(none, nullptr);
}

// The first object is used again after the second is destroyed, so destroying one must not take
// down anything the other needs. The second call goes by the Russian name and must give the same
// version.
TEST(DriverObjects, SeveralObjectsLiveSideBySide) {
    HostSession first(AddinPath());
    HostSession second(AddinPath());
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    EXPECT_NE(first.Object(), second.Object());
    EXPECT_EQ(first.Call(u"GetVersion", {}).ret, Value::WStr(u"1.0.16"));
    second.Destroy();
    EXPECT_EQ(first.Call(u"ПолучитьНомерВерсии", {}).ret, Value::WStr(u"1.0.16"));
}

class ProbeBinding : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host.Create(u"TBindingProbe")) << host.LastError(); }
    // Checks what must hold for each call: the method was found and the host saw no problems.
    // Whether the handler succeeded is left to the caller, as the failure tests expect ok to be
    // false.
    v8host::CallResult Call(std::u16string_view name, std::vector<Value> args) {
        v8host::CallResult result = host.Call(name, std::move(args));
        EXPECT_TRUE(result.called) << result.hostError;
        EXPECT_TRUE(result.problems.empty());
        return result;
    }
    HostSession host{ProbeAddinPath()};
};

// The probe registers from its own source file, and C++ doesn't fix the order in which the
// initializers of different files run. The names are therefore looked for one by one. The length
// of the joined text, 14 + 1 + 15 + 1 + 13 = 44, then shows that there is one bar between names
// and nothing extra.
TEST_F(ProbeBinding, JoinsClassNamesWithBars) {
    const std::vector<std::u16string> names = host.ClassNames();
    EXPECT_EQ(names.size(), 3u);
    EXPECT_NE(std::find(names.begin(), names.end(), u"T_TavrixLBSDrv"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"T_TavrixLBSDrv4"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"TBindingProbe"), names.end());
    EXPECT_EQ(host.ClassNamesText().size(),
              std::u16string(u"T_TavrixLBSDrv|T_TavrixLBSDrv4|TBindingProbe").size());
    EXPECT_EQ(host.ExtensionName(), u"BindingProbe");
}

// The call reaches the method but reports failure, with exactly one error whose description is the
// text thrown by the handler.
TEST_F(ProbeBinding, FailureEscapingAHandlerBecomesOneHostError) {
    const v8host::CallResult result = Call(u"Fail", {Value::WStr(u"Весы не отвечают")});
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].wcode, 1006);
    EXPECT_EQ(result.errors[0].source, u"Внешняя компонента");
    EXPECT_EQ(result.errors[0].descr, u"Весы не отвечают");
    EXPECT_EQ(result.errors[0].scode, kE_FAIL);
}

// The text of what() becomes the description, under the same error code as a TV8Failure, and the
// exception itself does not reach the host.
TEST_F(ProbeBinding, AnyOtherExceptionStaysInsideTheAddIn) {
    const v8host::CallResult result = Call(u"СбойСтандартный", {});
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].wcode, 1006);
    EXPECT_EQ(result.errors[0].descr, u"boom");
}

// One call of a probe reader: the method, its single argument and the value that should come back.
// The label names the row when it fails.
struct ReadCase {
    const char* label;
    std::u16string method;
    Value argument;
    Value expected;
};

TEST_F(ProbeBinding, ReadersConvertEveryArgumentType) {
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A text counts as a number
    // only if all of it is a whole number; leading blanks are allowed, but "12 " and "1.5" give 0.
    // The readers are not symmetrical: wide text converts to 8-bit, with "?" for a character that
    // has no counterpart, while 8-bit text read as wide is empty.
    const ReadCase cases[] = {
        {"int", u"ReadInt", Value::Int32(-17), Value::Int32(-17)},
        {"int16", u"ReadInt", Value::Int16(-300), Value::Int32(-300)},
        {"uint8", u"ReadInt", Value::UInt8(200), Value::Int32(200)},
        {"error code", u"ReadInt", Value::Error(5), Value::Int32(5)},
        {"float", u"ReadInt", Value::Float(3.75f), Value::Int32(3)},
        {"double 2.9", u"ReadInt", Value::Double(2.9), Value::Int32(2)},
        {"double -2.9", u"ReadInt", Value::Double(-2.9), Value::Int32(-2)},
        {"date", u"ReadInt", Value::Date(45000.9), Value::Int32(45000)},
        {"text 12", u"ReadInt", Value::WStr(u"12"), Value::Int32(12)},
        {"text with leading blanks", u"ReadInt", Value::WStr(u"  -34"), Value::Int32(-34)},
        {"text 1.5", u"ReadInt", Value::WStr(u"1.5"), Value::Int32(0)},
        {"text with trailing blank", u"ReadInt", Value::WStr(u"12 "), Value::Int32(0)},
        {"text not a number", u"ReadInt", Value::WStr(u"abc"), Value::Int32(0)},
        {"boolean as int", u"ReadInt", Value::Bool(true), Value::Int32(0)},
        {"8-bit text as int", u"ReadInt", Value::Str("12"), Value::Int32(0)},
        {"empty as int", u"ReadInt", Value::Empty(), Value::Int32(0)},
        {"bool true", u"ReadBool", Value::Bool(true), Value::Bool(true)},
        {"bool false", u"ReadBool", Value::Bool(false), Value::Bool(false)},
        {"int as bool", u"ReadBool", Value::Int32(2), Value::Bool(true)},
        {"zero as bool", u"ReadBool", Value::Int32(0), Value::Bool(false)},
        {"text 1 as bool", u"ReadBool", Value::WStr(u"1"), Value::Bool(true)},
        {"text true as bool", u"ReadBool", Value::WStr(u"true"), Value::Bool(false)},
        {"wide text", u"ReadWString", Value::WStr(u"Сыр «Российский»"),
         Value::WStr(u"Сыр «Российский»")},
        {"int as wide text", u"ReadWString", Value::Int32(5), Value::WStr(u"")},
        {"8-bit as wide text", u"ReadWString", Value::Str("abc"), Value::WStr(u"")},
        {"8-bit text", u"ReadString", Value::Str("abc"), Value::Str("abc")},
        {"wide text to ANSI", u"ReadString", Value::WStr(u"Молоко €"),
         Value::Str("\xCC\xEE\xEB\xEE\xEA\xEE \x88")},
        {"unmappable to ANSI", u"ReadString", Value::WStr(u"a\u4E2Dz"), Value::Str("a?z")},
        {"int as 8-bit text", u"ReadString", Value::Int32(1), Value::Str("")},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const v8host::CallResult result = Call(c.method, {c.argument});
        // An argument of an unsuitable type is no error: the call succeeds and returns 0, false or
        // an empty text.
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.ret, c.expected);
    }
}

TEST_F(ProbeBinding, SettersWriteWhatTheHostExpects) {
    const v8host::CallResult empty = Call(u"SetEmptyWString", {});
    // An empty text must arrive as a text of no characters, not as an empty value.
    EXPECT_EQ(empty.ret, Value::WStr(u""));

    // A null 8-bit text leaves the parameter as it was and succeeds.
    const v8host::CallResult untouched = Call(u"SetNullPChar", {Value::Int32(41)});
    EXPECT_EQ(untouched.ret, Value::Bool(true));
    ASSERT_EQ(untouched.params.size(), 1u);
    EXPECT_EQ(untouched.params[0], Value::Int32(41));

    const v8host::CallResult blob = Call(u"SetBlob", {});
    // The length is given because the bytes begin with a zero, where a plain literal would end.
    EXPECT_EQ(blob.ret, Value::Blob(std::string("\x00\x01\x02\xFF", 4)));

    // The text passed in is replaced in place by a date. The balance check at the end of the test
    // covers the memory of that text too.
    const v8host::CallResult number = Call(u"SetDouble", {Value::WStr(u"replaced")});
    EXPECT_EQ(number.ret, Value::Double(2.5));
    EXPECT_EQ(number.params[0], Value::Date(45000.25));
    host.Destroy();
    EXPECT_TRUE(host.Memory().Balanced());
}

TEST_F(ProbeBinding, ProceduresPropertiesAndDefaults) {
    const long bump = host.FindMethod(u"Увеличить");
    ASSERT_GE(bump, 0);
    EXPECT_FALSE(host.HasRetVal(bump));
    // A procedure has no result to inspect. Its effect shows in the property read below, where the
    // counter has gone from 0 to 1.
    EXPECT_TRUE(host.CallAsProc(bump, {}).ok);

    const long counter = host.FindProp(u"Счётчик");
    ASSERT_GE(counter, 0);
    EXPECT_EQ(host.FindProp(u"Counter"), counter);
    EXPECT_EQ(host.GetPropName(counter, 0), u"Counter");
    EXPECT_EQ(host.GetPropName(counter, 1), u"Счётчик");
    EXPECT_EQ(host.GetPropVal(counter), Value::Int32(1));
    // The written value is then raised by Bump to 41, which proves that the property and the
    // method work on the same field.
    EXPECT_TRUE(host.SetPropVal(counter, Value::Int32(40)));
    EXPECT_TRUE(host.CallAsProc(bump, {}).ok);
    EXPECT_EQ(host.GetPropVal(counter), Value::Int32(41));
    const long readOnly = host.FindProp(u"ReadOnly");
    EXPECT_TRUE(host.IsPropReadable(readOnly));
    EXPECT_FALSE(host.IsPropWritable(readOnly));
    EXPECT_TRUE(host.IsPropWritable(counter));

    const long withDefault = host.FindMethod(u"WithDefault");
    // Parameters are counted from 0 here, so the default registered for parameter 2 is found at 1.
    EXPECT_FALSE(host.GetParamDefValue(withDefault, 0).has_value());
    EXPECT_EQ(host.GetParamDefValue(withDefault, 1), Value::Int32(7));
    // The host fills the missing second argument from the default.
    EXPECT_EQ(host.Call(withDefault, {Value::Int32(5)}).ret, Value::Int32(12));

    // A function called as a procedure runs, and its result is dropped without a leak.
    const long readWString = host.FindMethod(u"ReadWString");
    EXPECT_TRUE(host.CallAsProc(readWString, {Value::WStr(u"x")}).ok);
    host.Destroy();
    EXPECT_TRUE(host.Memory().Balanced());
}

}  // namespace
