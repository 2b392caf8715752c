// The class of the current equipment interface through the host's tables: its method table, that
// the class of revision 2001 has none of its own methods, the defaults it starts with, the
// emulator, the log folder of a fresh account, and the text for a serial port the user may not
// open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_host.h"

using v8host::HostSession;
using v8host::Value;

namespace {

constexpr char16_t kCurrentClass[] = u"T_TavrixLBSDrv4";

// One expected row of the host's method table. params is the number the host reports for the
// method, and both names have to lead to the same method number.
struct MethodRow {
    std::u16string name;
    std::u16string russianName;
    long params;
};

// The order is part of the expectation: row i is compared with entry i of the host's table, and
// looking up its Russian name must give i, so GetLastError has to be number 2. A method inserted
// in the middle of the add-in's table shifts the ones after it and fails those rows; add the new
// row here at the same place.
const MethodRow kCurrentMethods[] = {
    {u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0},
    {u"GetDescription", u"ПолучитьОписание", 1},
    {u"GetLastError", u"ПолучитьОшибку", 1},
    {u"EquipmentParameters", u"ПараметрыОборудования", 2},
    {u"ConnectEquipment", u"ПодключитьОборудование", 3},
    {u"DisconnectEquipment", u"ОтключитьОборудование", 1},
    {u"EquipmentTest", u"ТестированиеОборудования", 4},
    {u"EquipmentAutoSetup", u"АвтонастройкаОборудования", 5},
    {u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1},
    {u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1},
    {u"UploadGoods", u"ВыгрузитьТовары", 3},
    {u"ClearGoods", u"ОчиститьТовары", 1},
    {u"UploadProductImages", u"ВыгрузитьИзображенияТоваров", 3},
    {u"GetLocalizationPattern", u"ПолучитьШаблонЛокализации", 1},
    {u"SetLocalization", u"УстановитьЛокализацию", 2},
    {u"SetApplicationInformation", u"УстановитьИнформациюПриложения", 1},
    {u"GetVersion", u"ПолучитьНомерВерсии", 0},
    {u"GetParameters", u"ПолучитьПараметры", 1},
    {u"SetParameter", u"УстановитьПараметр", 2},
    {u"Open", u"Подключить", 1},
    {u"Close", u"Отключить", 1},
    {u"DeviceTest", u"ТестУстройства", 2},
};

TEST(CurrentClassBinding, RegistersEveryMethodWithBothNamesAndNoDefaults) {
    // This test does not use DriverTest, so it clears the registry itself, before the object is
    // made and again at the end.
    testsupport::ClearRegistry();
    HostSession host(AddinPath());
    ASSERT_TRUE(host.Create(kCurrentClass)) << host.LastError();
    EXPECT_EQ(host.ExtensionName(), u"TavrixLBSDrvN8");
    // The sizes must agree before the loop, which indexes host.Methods() by the row number; with
    // fewer methods it would read past the end.
    ASSERT_EQ(host.Methods().size(), std::size(kCurrentMethods));
    for (size_t i = 0; i < std::size(kCurrentMethods); ++i) {
        const MethodRow& row = kCurrentMethods[i];
        SCOPED_TRACE(platform::ToUtf8(row.name));
        const v8host::MethodInfo& info = host.Methods()[i];
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.russianName, row.russianName);
        EXPECT_EQ(info.params, row.params);
        EXPECT_TRUE(info.hasRetVal);
        EXPECT_EQ(host.FindMethod(row.russianName), static_cast<long>(i));
        // A default value would let the host leave the argument out. Methods with 0 parameters
        // skip this loop.
        for (long param = 0; param < row.params; ++param) {
            EXPECT_FALSE(host.GetParamDefValue(static_cast<long>(i), param).has_value()) << param;
        }
    }
    // Three shapes of call pass through the host before the balance is read: no parameters, one
    // the add-in fills in, and a text followed by one to fill in.
    host.Call(u"GetInterfaceRevision", {});
    host.Call(u"GetDescription", {Value::Empty()});
    host.Call(u"EquipmentParameters", {Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::Empty()});
    // The object is destroyed before Problems and Memory are read, so what it gives back on its
    // way out is counted too.
    host.Destroy();
    EXPECT_TRUE(host.Problems().empty());
    EXPECT_TRUE(host.Memory().Balanced());
    testsupport::ClearRegistry();
}

// The host's library takes a driver without GetInterfaceRevision for one of revision 2001, and
// reads the revision from GetDescription's fourth parameter.
TEST(CurrentClassBinding, TheOldClassHasNoneOfTheNewMethods) {
    testsupport::ClearRegistry();
    HostSession host(AddinPath());
    ASSERT_TRUE(host.Create(u"T_TavrixLBSDrv")) << host.LastError();
    // Goes through the new table to see which rows the old class also has. For a missing method
    // both lookups must give the same negative number, so a method left under just one of its
    // names fails here.
    for (const MethodRow& row : kCurrentMethods) {
        const long number = host.FindMethod(row.name);
        EXPECT_EQ(number, host.FindMethod(row.russianName)) << platform::ToUtf8(row.name);
        if (number < 0) continue;
        // The shared name with another signature: 7 parameters in the old class against 1 in the
        // table. The other shared methods must agree with their row.
        if (row.name == u"GetDescription") {
            EXPECT_EQ(host.GetNParams(number), 7);
        } else {
            EXPECT_EQ(host.GetNParams(number), row.params) << platform::ToUtf8(row.name);
        }
    }
    // The loop above skips what is absent without a word, so the absence is required here by name.
    // The list has eleven names for ten methods, as GetInterfaceRevision is looked up under both
    // of its names.
    for (const char16_t* name :
         {u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", u"EquipmentParameters",
          u"ConnectEquipment", u"DisconnectEquipment", u"EquipmentTest", u"EquipmentAutoSetup",
          u"UploadProductImages", u"GetLocalizationPattern", u"SetLocalization",
          u"SetApplicationInformation"}) {
        EXPECT_EQ(host.FindMethod(name), -1) << platform::ToUtf8(name);
    }
    // The table's 22 rows less the ten methods named above leave 12. The count also notices a
    // shared method that was dropped, which the first loop would skip, and an added one that is
    // not in the table.
    EXPECT_EQ(host.GetNMethods(), 12);
    testsupport::ClearRegistry();
}

class CurrentClass : public DriverTest {
  protected:
    // The base must run first: it clears the registry and points DLLPath at an empty folder, which
    // would undo the setting made here. Tests that need other keys apply them again before Start.
    void SetUp() override {
        DriverTest::SetUp();
        ApplyDllPath(scratch, DllPathSetting::Text(FixtureZelDir(u"full")));
    }
    // The description comes back through the parameter, not as the return value. Start must have
    // run, since Call uses the host it makes.
    std::u16string Description() {
        const v8host::CallResult result = Call(u"GetDescription", {Value::Empty()});
        return result.params[0].wstr;
    }
    // The code is the method's return value and the text its parameter, so one call yields both.
    std::pair<int32_t, std::u16string> LastError() {
        const v8host::CallResult last = Call(u"GetLastError", {Value::Empty()});
        return {last.ret.integer, last.params[0].wstr};
    }
};

TEST_F(CurrentClass, TheEmulatorAnswersWithoutAScale) {
    const std::u16string calls = scratch.path() + u"calls.log";
    testsupport::SetEnv(u"ZEL_FIXTURE_LOG", calls);
    Start(kCurrentClass);
    // The settings travel as XML inside the call itself; nothing is set through SetParameter
    // beforehand. LogFileName gets a folder, the test's own.
    const std::u16string emulator =
        u"<Parameters><Parameter Name=\"PortType\" Value=\"9\"/><Parameter Name=\"LogFileName\" "
        u"Value=\"" +
        logs.path() + u"\"/></Parameters>";
    const v8host::CallResult test =
        Call(u"EquipmentTest", {Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(emulator),
                                Value::Empty(), Value::Empty()});
    EXPECT_EQ(test.ret, Value::Bool(true));
    // The fourth parameter comes back as the text "true", while the return value is a real
    // boolean.
    EXPECT_EQ(test.params[3], Value::WStr(u"true"));
    // The settings given to EquipmentTest stay with the object: a later GetDescription, which is
    // passed none, still reports the emulator.
    EXPECT_NE(Description().find(u"IsEmulator=\"true\""), std::u16string::npos);
    const v8host::CallResult connect =
        Call(u"ConnectEquipment",
             {Value::Empty(), Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(emulator)});
    EXPECT_EQ(connect.ret, Value::Bool(true));
    // The emulator has no device, so the identifier is "0". The upload and the disconnection below
    // hand the same "0" back and must still succeed.
    EXPECT_EQ(connect.params[0], Value::WStr(u"0"));
    EXPECT_EQ(Call(u"UploadGoods", {Value::WStr(u"0"),
                                    Value::WStr(u"<Table><Record PLU=\"1\" Code=\"1\" Name=\"a\" "
                                                u"Price=\"1\"/></Table>"),
                                    Value::WStr(u"last")})
                  .ret,
              Value::Bool(true));
    EXPECT_EQ(Call(u"DisconnectEquipment", {Value::WStr(u"0")}).ret, Value::Bool(true));
    // No device was made and nothing sent.
    const std::string recorded = testsupport::ReadFileBytes(calls);
    EXPECT_EQ(recorded.find("Zel_CreateDevice"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("Zel_SendPLU"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("Zel_IsDeviceConnected"), std::string::npos) << recorded;
    // The base TearDown removes LOCALAPPDATA but not this variable, so it is removed here lest
    // later tests go on recording into this test's folder.
    testsupport::SetEnv(u"ZEL_FIXTURE_LOG", std::nullopt);
}

// Settings the host has not sent yet are those its settings page shows by default.
TEST_F(CurrentClass, StartsWithTheDefaultsOfItsSettingsPage) {
    Start(kCurrentClass);
    const std::u16string description = Description();
    EXPECT_NE(description.find(u"LogIsEnabled=\"true\""), std::u16string::npos);
    // SetUp passes LOCALAPPDATA without its final separator, while logs.path() ends with one, so
    // the expected path also shows that the driver puts the separator in.
    EXPECT_NE(description.find(u"LogPath=\"" + logs.path() + u"TavrixLBSDrvN8.log\""),
              std::u16string::npos);
    // The log is on from the start, in the default folder.
    const std::vector<std::string> log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "GetDescription");
}

#ifndef _WIN32
// A fresh account: no LOCALAPPDATA and a data folder ($XDG_DATA_HOME) that does not exist yet.
// The log folder is made, not left unwritten.
TEST_F(CurrentClass, MakesTheDefaultLogFolderOfAFreshAccount) {
    const std::u16string data = scratch.path() + u"fresh/.local/share";
    // SetUp pointed this at the test's log folder; it has to go for the data folder to decide
    // where the log is written.
    testsupport::SetEnv(u"LOCALAPPDATA", std::nullopt);
    testsupport::SetEnv(u"XDG_DATA_HOME", data);
    Start(kCurrentClass);
    Call(u"GetVersion", {});
    EXPECT_NE(testsupport::ReadFileBytes(data + u"/TavrixLBSDrvN8.log").find("GetVersion {1.0.16}"),
              std::string::npos);
    testsupport::SetEnv(u"XDG_DATA_HOME", std::nullopt);
}

// A serial port whose device file the user may not open: the text says so and names the group.
TEST_F(CurrentClass, ASerialPortTheUserMayNotOpen) {
    const std::u16string device = scratch.path() + u"ttyS9";
    testsupport::WriteFileBytes(device, "");
    // By default permissions() replaces the whole mode, so the owner is left with no rights and
    // the group may read and write. POSIX checks the owner's bits first, so the user who made the
    // file is refused even as a member of its group.
    std::filesystem::permissions(
        std::filesystem::path(device),
        std::filesystem::perms::group_read | std::filesystem::perms::group_write);
    // The extra key maps the device file to COM9, which is how port number 9 below leads the
    // driver to this file. DLLPath is given again because ApplyDllPath rewrites the driver's key
    // on each call.
    ApplyDllPath(scratch, DllPathSetting::Text(FixtureZelDir(u"full")),
                 "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n\"" +
                     platform::ToUtf8(device) + "\"=\"COM9\"\r\n");
    testsupport::SetEnv(u"ZEL_FIXTURE_LOG", scratch.path() + u"calls.log");
    // The fixture answers -2 whatever the state of the file, so the failure itself is certain;
    // what the test looks at is the text the driver makes of it.
    testsupport::SetEnv(u"ZEL_FIXTURE_Zel_IsDeviceConnected", u"-2");
    Start(kCurrentClass);
    const v8host::CallResult connect =
        Call(u"ConnectEquipment",
             {Value::Empty(), Value::WStr(u"ВесыСПечатьюЭтикеток"),
              Value::WStr(u"<Parameters><Parameter Name=\"PortType\" Value=\"0\"/><Parameter "
                          u"Name=\"PortNumber\" Value=\"9\"/><Parameter Name=\"Timeout\" "
                          u"Value=\"0\"/></Parameters>")});
    EXPECT_EQ(connect.ret, Value::Bool(false));
    // Both outcomes share this beginning, with the port and its device file; what follows depends
    // on whether the user may open the file.
    const std::u16string opening = u"Не удалось открыть порт COM9 (" + device + u"): ";
    const std::u16string text = LastError().second;
    EXPECT_EQ(text.substr(0, opening.size()), opening);
    // Opens the file for reading and writing, as the default mode of std::fstream does, to learn
    // whether permissions bind this user. Root passes them by, and the expected text has to follow
    // that.
    const bool mayOpen = static_cast<bool>(std::fstream(platform::ToUtf8(device)));
    if (mayOpen) {
        // Only a user who may open every file (root) gets here: the library's own code.
        EXPECT_EQ(text.substr(opening.size()),
                  u"[-2] ERROR_OPEN_PORT. ОШИБКА соединения или открытия порта. Возможно, были "
                  u"указаны неверные настройки подключения");
    } else {
        EXPECT_EQ(text.substr(opening.size()),
                  u"У пользователя нет прав на открытие " + device +
                      u": добавьте его в группу dialout (sudo usermod -aG dialout <пользователь>) "
                      u"и войдите в систему заново");
    }
    testsupport::SetEnv(u"ZEL_FIXTURE_Zel_IsDeviceConnected", std::nullopt);
    testsupport::SetEnv(u"ZEL_FIXTURE_LOG", std::nullopt);
}
#endif

}  // namespace
