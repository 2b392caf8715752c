// The class of the current equipment interface (revision 4005) through the host's tables, the
// real scale library and the simulated scale: the sequences of the host's current equipment
// library and of its older versions that probe the revision, the current goods table, the
// strict reading of what the host sends, and automatic setup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/sockets.h"
#include "platform/unicode.h"
#include "platform/xml_document.h"
#include "sim_commands.h"
#include "sim_frame.h"

namespace e2e {
namespace {

constexpr char16_t kCurrentClass[] = u"T_TavrixLBSDrv4";
constexpr char16_t kOk[] = u"Ok: Весы ответили!";

std::u16string U(const std::string& text) {
    return platform::FromUtf8(text);
}
std::u16string Number(int64_t n) {
    return U(std::to_string(n));
}

// A ConnectionParameters document of these names and values, in this order.
std::u16string Parameters(const std::vector<std::pair<std::u16string, std::u16string>>& values) {
    std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters>";
    for (const auto& [name, value] : values) {
        doc += u"<Parameter Name=\"" + name + u"\" Value=\"" + value + u"\"/>";
    }
    return doc + u"</Parameters>";
}

// The attributes of the one element a path selects.
std::map<std::u16string, std::u16string> AttributesOf(const std::u16string& doc,
                                                      const std::u16string& path) {
    const platform::XmlSelection selection = platform::SelectXmlElements(doc, path);
    EXPECT_TRUE(selection.parsed) << platform::ToUtf8(selection.error);
    std::map<std::u16string, std::u16string> attributes;
    if (selection.elements.size() != 1) {
        ADD_FAILURE() << "not one element at " << platform::ToUtf8(path);
        return attributes;
    }
    for (const platform::XmlAttribute& a : selection.elements[0].attributes) {
        attributes[a.name] = a.value;
    }
    return attributes;
}

// Name -> Value of a ConnectionParameters document.
std::map<std::u16string, std::u16string> ParameterValues(const std::u16string& doc) {
    std::map<std::u16string, std::u16string> values;
    const platform::XmlSelection selection =
        platform::SelectXmlElements(doc, u"/Parameters/Parameter");
    EXPECT_TRUE(selection.parsed) << platform::ToUtf8(selection.error);
    for (const platform::XmlElement& e : selection.elements) {
        values[*e.Attribute(u"Name")] = *e.Attribute(u"Value");
    }
    return values;
}

class CurrentInterface : public EndToEnd {
  protected:
    // A driver object of the current class; the scale is already running.
    void StartCurrent() { CreateDriver(kCurrentClass); }
    // What the current library sends to connect to the scale on loopback, logging into the
    // test's folder; `more` adds to it or overrides it.
    std::u16string ScaleParameters(
        const std::vector<std::pair<std::u16string, std::u16string>>& more = {}) const {
        std::vector<std::pair<std::u16string, std::u16string>> values = {
            {u"EquipmentType", u"ВесыСПечатьюЭтикеток"},
            {u"PortType", u"1"},
            {u"IP", u"127.0.0.1"},
            {u"TCPPort", Number(tcpPort)},
            {u"Timeout", Number(kTimeoutMs)},
            {u"FPriceDelim", u"2"},
            {u"NBarcode", u"2"},
            {u"Debuge", u"true"},
            {u"LogFileName", logs.path()}};
        for (const auto& [name, value] : more) {
            bool replaced = false;
            for (auto& entry : values) {
                if (entry.first == name) {
                    entry.second = value;
                    replaced = true;
                }
            }
            if (!replaced) values.emplace_back(name, value);
        }
        return Parameters(values);
    }
    // ConnectEquipment: whether it connected; deviceId becomes the DeviceID it gave.
    bool Connect(const std::u16string& parameters) {
        return ConnectOnly(parameters) && WaitForLogLine(ConnectedLine());
    }
    // The same without waiting for the connected line in the test's log folder.
    bool ConnectOnly(const std::u16string& parameters) {
        const v8host::CallResult result =
            Call(u"ПодключитьОборудование",
                 {Value::Empty(), Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(parameters)});
        if (result.ret != Value::Bool(true)) return false;
        deviceId = result.params[0];
        return true;
    }
    bool Disconnect(Value id) {
        return Call(u"DisconnectEquipment", {std::move(id)}).ret == Value::Bool(true);
    }
    v8host::CallResult AutoSetup(const std::u16string& parameters, double seconds) {
        return Call(u"EquipmentAutoSetup",
                    {Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(parameters), Value::Empty(),
                     Value::Bool(true), Value::Double(seconds)});
    }
    std::u16string LastText() { return LastError().second; }
    // Dispatches until the scale holds no record; false when it still did after a long wait.
    bool WaitUntilEmpty() {
        for (int i = 0; i < 200; ++i) {
            DispatchHostMessages();
            if (PluTable().empty()) return true;
            platform::SleepMs(50);
        }
        return false;
    }
};

// What the scale stores for piece goods n of CurrentPackage: keyed by the code (the default of
// PLUArticleSelect), price 1.5 with two decimals, the default label 1 and barcode 2.
std::string PieceRecord(int n) {
    PluFields f;
    f.key = static_cast<uint32_t>(n);
    f.price = 150;
    f.code = n;
    f.name = platform::ToAnsi(u"Товар " + Number(n));
    return PluRecordHex(f);
}

// Records n .. n + count - 1 of piece goods, as the current library writes them: no
// Description, no ShelfLife.
std::u16string CurrentPackage(int first, int count) {
    std::vector<std::u16string> records;
    for (int n = first; n < first + count; ++n) {
        const std::u16string text = Number(n);
        records.push_back(u"<Record PLU=\"" + text + u"\" Code=\"" + text + u"\" Name=\"Товар " +
                          text + u"\" Price=\"1.5\" IsWeightGoods=\"false\"/>");
    }
    return Table(records);
}

TEST_F(CurrentInterface, TheCurrentLibrarysSequence) {
    StartScale(Link::Tcp);
    StartCurrent();
    const v8host::CallResult revision = Call(u"ПолучитьРевизиюИнтерфейса", {});
    EXPECT_EQ(revision.ret, Value::Int32(4005));

    const v8host::CallResult description = Call(u"ПолучитьОписание", {Value::Empty()});
    EXPECT_EQ(description.ret, Value::Bool(true));
    ASSERT_EQ(description.params[0].type, v8host::ValueType::WStr);
    const auto driver = AttributesOf(description.params[0].wstr, u"/DriverDescription");
    EXPECT_EQ(driver.at(u"EquipmentType"), u"ВесыСПечатьюЭтикеток");
    EXPECT_EQ(driver.at(u"Name"), u"ВЕЛЬТОРН: Весы с печатью этикеток Tavrix LBS");
    EXPECT_EQ(driver.at(u"DriverVersion"), u"1.0.16");
    EXPECT_EQ(driver.at(u"IntegrationComponentVersion"), u"1.0.16");
    EXPECT_EQ(driver.at(u"IntegrationComponent"), u"true");
    EXPECT_EQ(driver.at(u"MainDriverInstalled"), u"true");
    EXPECT_EQ(driver.at(u"LocalizationSupported"), u"false");
    EXPECT_EQ(driver.at(u"IsEmulator"), u"false");
    EXPECT_EQ(driver.at(u"AutoSetup"), u"true");
    // Logging is on by default, as the settings page says, into the default folder.
    EXPECT_EQ(driver.at(u"LogIsEnabled"), u"true");
    EXPECT_EQ(driver.at(u"LogPath"), logs.path() + u"TavrixLBSDrvN8.log");
    EXPECT_FALSE(driver.at(u"DownloadURL").empty());
    EXPECT_FALSE(driver.at(u"Description").empty());

    const v8host::CallResult page =
        Call(u"ПараметрыОборудования", {Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::Empty()});
    EXPECT_EQ(page.ret, Value::Bool(true));
    const auto libraryLog = AttributesOf(page.params[1].wstr, u"//Parameter[@Name='LibraryLog']");
    EXPECT_EQ(libraryLog.at(u"TypeValue"), u"Boolean");
    EXPECT_EQ(libraryLog.at(u"DefaultValue"), u"false");

    ASSERT_TRUE(Connect(ScaleParameters()));
    EXPECT_EQ(deviceId.type, v8host::ValueType::WStr);
    EXPECT_EQ(LastError().first, 0);

    // Packages of each size the library versions use, "first", "regular", "last".
    int next = 1;
    for (const int size : {10, 100, 200}) {
        SCOPED_TRACE(size);
        const int first = next;
        EXPECT_TRUE(Upload(CurrentPackage(next, size), u"first"));
        next += size;
        EXPECT_TRUE(Upload(CurrentPackage(next, size), u"regular"));
        next += size;
        EXPECT_TRUE(Upload(CurrentPackage(next, 3), u"last"));
        next += 3;
        const std::vector<std::string> log = LogMessages();
        EXPECT_EQ(log[log.size() - 2],
                  "Successfully loaded " + std::to_string(next - first) + " pieces");
    }
    // One package alone comes as "last", with no "first".
    EXPECT_TRUE(Upload(CurrentPackage(next, 5), u"last"));
    next += 5;
    const std::map<uint32_t, std::string> stored = PluTable();
    ASSERT_EQ(stored.size(), static_cast<size_t>(next - 1));
    // Price 1.5 with two decimals; piece goods; the default label number 1 and NBarcode 2.
    EXPECT_EQ(stored.at(7), PieceRecord(7));

    EXPECT_TRUE(Clear());
    ASSERT_TRUE(WaitForAnswered("CMD_TCP_RESET_FILES"));
    EXPECT_TRUE(Disconnect(deviceId));
    EXPECT_EQ(LastError().first, 0);

    const v8host::CallResult test =
        Call(u"ТестированиеОборудования",
             {Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(ScaleParameters()), Value::Empty(),
              Value::Empty()});
    EXPECT_EQ(test.ret, Value::Bool(true));
    EXPECT_EQ(test.params[2], Value::WStr(kOk));
    EXPECT_EQ(test.params[3], Value::WStr(u"false"));
}

TEST_F(CurrentInterface, TheOlderLibrarysProbingSequence) {
    StartScale(Link::Tcp);
    StartCurrent();
    EXPECT_EQ(Call(u"GetInterfaceRevision", {}).ret, Value::Int32(4005));
    EXPECT_EQ(Call(u"GetDescription", {Value::Empty()}).ret, Value::Bool(true));
    const v8host::CallResult page = Call(u"GetParameters", {Value::Empty()});
    EXPECT_EQ(page.ret, Value::Bool(true));
    EXPECT_NE(page.params[0].wstr.find(u"Name=\"LibraryLog\""), std::u16string::npos);
    // EquipmentType first, then each setting, as the host's variants carry them.
    EXPECT_EQ(Set(u"EquipmentType", Value::WStr(u"ВесыСПечатьюЭтикеток")).ret, Value::Bool(true));
    const std::vector<std::pair<std::u16string, Value>> settings = {
        {u"PortType", Value::Double(1)},         {u"PortNumber", Value::WStr(u"1")},
        {u"IP", Value::WStr(u"127.0.0.1")},      {u"TCPPort", Value::WStr(Number(tcpPort))},
        {u"Timeout", Value::Double(kTimeoutMs)}, {u"FPriceDelim", Value::Double(2)},
        {u"PrefixWeight", Value::Double(21)},    {u"PrefixPiece", Value::Double(20)},
        {u"PLUArticleSelect", Value::Double(0)}, {u"NEtiket", Value::Double(1)},
        {u"NBarcode", Value::Double(2)},         {u"Debuge", Value::Bool(true)},
        {u"LibraryLog", Value::Bool(false)},     {u"LogFileName", Value::WStr(logs.path())}};
    for (const auto& [name, value] : settings) {
        EXPECT_EQ(Set(name, value).ret, Value::Bool(true)) << platform::ToUtf8(name);
    }
    const v8host::CallResult test = Call(u"DeviceTest", {Value::Empty(), Value::Empty()});
    EXPECT_EQ(test.ret, Value::Bool(true));
    EXPECT_EQ(test.params[0], Value::WStr(kOk));
    ASSERT_TRUE(OpenSession());
    EXPECT_TRUE(Upload(Table({Simple(1), Simple(2)}), u"last"));
    EXPECT_EQ(PluTable().size(), 2u);
    EXPECT_EQ(Call(u"Close", {deviceId}).ret, Value::Bool(true));
    EXPECT_EQ(LastError().first, 0);
}

// The goods table of the current library: LabelFormat, the attributes the PLU record has no field
// for, and what it leaves out when it is empty.
TEST_F(CurrentInterface, TheCurrentGoodsTable) {
    StartScale(Link::Tcp);
    StartCurrent();
    ASSERT_TRUE(Connect(ScaleParameters({{u"NEtiket", u"4"}})));
    const std::u16string table = Table({
        u"<Record PLU=\"1\" Code=\"101\" Name=\"Сыр\" Price=\"450.00\" LabelFormat=\"7\" "
        u"ButtonNumber=\"12\" WeightPieceOfGoods=\"0.25\"><AdditionalPrices "
        u"Price1=\"1\"/></Record>",
        u"<Record PLU=\"2\" Code=\"102\" Name=\"Хлеб\" Description=\"\" Price=\"30\" "
        u"ShelfLife=\"3\" IsWeightGoods=\"false\" LabelFormat=\"0\"/>",
        u"<Record PLU=\"3\" Code=\"103\" Name=\"Молоко\" Description=\"2,5%\" Price=\"1 234,565\" "
        u"ShelfLife=\"10.0\" IsWeightGoods=\"TRUE\" LabelFormat=\"255\"/>",
    });
    ASSERT_TRUE(Upload(table, u"last")) << platform::ToUtf8(LastText());
    const std::map<uint32_t, std::string> stored = PluTable();
    ASSERT_EQ(stored.size(), 3u);
    // No IsWeightGoods: weighed (prefix 21); no ShelfLife: 0; LabelFormat 7 in place of 4.
    PluFields cheese;
    cheese.key = 101;
    cheese.etikettype = 7;
    cheese.prefix = 21;
    cheese.price = 45000;
    cheese.code = 101;
    cheese.name = platform::ToAnsi(u"Сыр");
    EXPECT_EQ(stored.at(101), PluRecordHex(cheese));
    // LabelFormat 0 leaves the setting's label.
    PluFields bread;
    bread.key = 102;
    bread.etikettype = 4;
    bread.price = 3000;
    bread.code = 102;
    bread.dategoden = 3 * 1440;
    bread.name = platform::ToAnsi(u"Хлеб");
    EXPECT_EQ(stored.at(102), PluRecordHex(bread));
    // 123456.5 hundredths: the half goes to the even one.
    PluFields milk;
    milk.key = 103;
    milk.etikettype = 255;
    milk.prefix = 21;
    milk.price = 123456;
    milk.code = 103;
    milk.dategoden = 10 * 1440;
    milk.name = platform::ToAnsi(u"Молоко");
    milk.sostav = "2,5%";
    EXPECT_EQ(stored.at(103), PluRecordHex(milk));
}

struct RefusalCase {
    const char* label;
    std::u16string record;  // the second of three
    std::u16string text;    // GetLastError's
};

// A value that does not convert is refused with a text that names the record, the attribute and
// the value; the records before it are sent, nothing after it.
TEST_F(CurrentInterface, ValuesThatDoNotConvertAreRefused) {
    const std::u16string longName(256, u'Ж');
    const RefusalCase cases[] = {
        {"a price with a currency",
         u"<Record PLU=\"9\" Code=\"9\" Name=\"a\" Price=\"12,34 руб.\"/>",
         u"Запись 2 (PLU 9): атрибут Price = «12,34 руб.» — не цена: ожидается число не меньше 0 "
         u"из цифр с одним разделителем «.» или «,», не больше 2147483647 в единицах цены "
         u"(знаков после запятой: 2)"},
        {"a price with two separators",
         u"<Record PLU=\"9\" Code=\"9\" Name=\"a\" Price=\"1.234,56\"/>",
         u"Запись 2 (PLU 9): атрибут Price = «1.234,56» — не цена: ожидается число не меньше 0 "
         u"из цифр с одним разделителем «.» или «,», не больше 2147483647 в единицах цены "
         u"(знаков после запятой: 2)"},
        {"a negative price", u"<Record PLU=\"9\" Code=\"9\" Name=\"a\" Price=\"-1\"/>",
         u"Запись 2 (PLU 9): атрибут Price = «-1» — не цена: ожидается число не меньше 0 "
         u"из цифр с одним разделителем «.» или «,», не больше 2147483647 в единицах цены "
         u"(знаков после запятой: 2)"},
        {"a PLU that is no number", u"<Record PLU=\"abc\" Code=\"9\" Name=\"a\" Price=\"1\"/>",
         u"Запись 2 (PLU abc): атрибут PLU = «abc» — не целое число от 0 до 4294967295"},
        {"a code beyond 32 bits", u"<Record PLU=\"9\" Code=\"4294967296\" Name=\"a\" Price=\"1\"/>",
         u"Запись 2 (PLU 9): атрибут Code = «4294967296» — не целое число от 0 до 4294967295"},
        {"a shelf life of part of a day",
         u"<Record PLU=\"9\" Code=\"9\" Name=\"a\" Price=\"1\" ShelfLife=\"1.5\"/>",
         u"Запись 2 (PLU 9): атрибут ShelfLife = «1.5» — не целое число дней от 0 до 1491308"},
        {"a flag that is neither",
         u"<Record PLU=\"9\" Code=\"9\" Name=\"a\" Price=\"1\" IsWeightGoods=\"да\"/>",
         u"Запись 2 (PLU 9): атрибут IsWeightGoods = «да» — не логическое значение (true или "
         u"false)"},
        {"a label format beyond 255",
         u"<Record PLU=\"9\" Code=\"9\" Name=\"a\" Price=\"1\" LabelFormat=\"256\"/>",
         u"Запись 2 (PLU 9): атрибут LabelFormat = «256» — не номер формата этикетки (от 1 до "
         u"255)"},
        {"a name too long",
         u"<Record PLU=\"9\" Code=\"9\" Name=\"" + longName + u"\" Price=\"1\"/>",
         u"Запись 2 (PLU 9): текст Name длиной 256 знаков не помещается в запись весов (не больше "
         u"255 знаков)"},
        {"a missing price", u"<Record PLU=\"9\" Code=\"9\" Name=\"a\"/>",
         u"Missing attribute \"Price\" in record 2\r"},
    };
    StartScale(Link::Tcp);
    StartCurrent();
    ASSERT_TRUE(Connect(ScaleParameters()));
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(Clear());
        ASSERT_TRUE(WaitUntilEmpty());
        const std::u16string table =
            Table({u"<Record PLU=\"1\" Code=\"1\" Name=\"a\" Price=\"1\"/>", c.record,
                   u"<Record PLU=\"3\" Code=\"3\" Name=\"c\" Price=\"1\"/>"});
        EXPECT_FALSE(Upload(table, u"last"));
        const auto [code, text] = LastError();
        EXPECT_NE(code, 0);
        // A missing attribute keeps the old text, which shows the record as the parser writes it.
        EXPECT_EQ(platform::ToUtf8(text.substr(0, c.text.size())), platform::ToUtf8(c.text));
        if (c.text.back() != u'\r') {
            EXPECT_EQ(text.size(), c.text.size());
        }
        const std::map<uint32_t, std::string> stored = PluTable();
        EXPECT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.count(1), 1u);
    }
    // A table that is no XML document: the parser's own message, with where it stopped.
    EXPECT_FALSE(Upload(u"<Table><Record PLU=\"1\"", u"last"));
    const std::u16string text = LastText();
    EXPECT_EQ(text.rfind(u"Таблица товаров — не правильный XML-документ: ", 0), 0u)
        << platform::ToUtf8(text);
    EXPECT_NE(text.find_first_of(u"0123456789"), std::u16string::npos) << platform::ToUtf8(text);
    // One without records says so.
    EXPECT_FALSE(Upload(u"<Table/>", u"last"));
    EXPECT_EQ(LastText(), u"В таблице товаров нет ни одной записи Record внутри Table");
}

// Close, DisconnectEquipment and ClearGoods act only on the session's DeviceID; any other leaves
// the session as it was.
TEST_F(CurrentInterface, OnlyTheSessionsDeviceIdEndsOrClearsIt) {
    StartScale(Link::Tcp);
    StartCurrent();
    ASSERT_TRUE(Connect(ScaleParameters()));
    ASSERT_EQ(deviceId.type, v8host::ValueType::WStr);
    const std::u16string own = deviceId.wstr;
    const Value other = Value::WStr(own + u"0");
    const std::u16string text = u"DeviceID «" + own +
                                u"0» не называет открытый сеанс этого "
                                u"объекта: открыт сеанс «" +
                                own + u"»";
    for (const char16_t* method : {u"Close", u"DisconnectEquipment", u"ClearGoods"}) {
        SCOPED_TRACE(platform::ToUtf8(method));
        EXPECT_EQ(Call(method, {other}).ret, Value::Bool(false));
        EXPECT_EQ(LastError(), std::make_pair(-1, text));
    }
    EXPECT_EQ(Requests("CMD_TCP_RESET_FILES").size(), 0u);
    EXPECT_TRUE(Upload(CurrentPackage(1, 2), u"last"));
    EXPECT_EQ(PluTable().size(), 2u);
    EXPECT_TRUE(Disconnect(deviceId));
    EXPECT_EQ(Call(u"ClearGoods", {deviceId}).ret, Value::Bool(false));
    EXPECT_EQ(
        LastError(),
        std::make_pair(-1, u"DeviceID «" + own +
                               u"» не называет открытый сеанс этого объекта: сеанс не открыт, "
                               u"сначала подключите оборудование"));
}

// What the old class left silent or vague, in texts that name what failed.
TEST_F(CurrentInterface, FailuresSayWhatFailedWithWhichValue) {
    StartScale(Link::Tcp);
    StartCurrent();
    struct Case {
        const char* label;
        std::u16string parameters;
        std::u16string text;
    };
    const Case cases[] = {
        {"an unknown port type", ScaleParameters({{u"PortType", u"5"}}),
         u"Неизвестный тип подключения PortType = 5: допустимы 0 (RS232), 1 (TCP/IP) и 9 "
         u"(эмулятор)"},
        {"an unknown setting", ScaleParameters({{u"Speed", u"5"}}),
         u"Неизвестный параметр «Speed»"},
        {"a number that is none", ScaleParameters({{u"Timeout", u"0,3 с"}}),
         u"Параметр «Timeout»: значение «0,3 с» — не целое число"},
        {"a flag that is none", ScaleParameters({{u"Debuge", u"yes"}}),
         u"Параметр «Debuge»: значение «yes» — не логическое (ожидается true или false)"},
        // Where nothing answers: the address, the port and the wait, then the library's code.
        {"a port where nothing answers",
         ScaleParameters({{u"IP", u"127.0.0.1"}, {u"TCPPort", u"1"}}),
         u"Весы не ответили по адресу 127.0.0.1:1 (UDP) за 500 мс: ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const v8host::CallResult result =
            Call(u"ConnectEquipment",
                 {Value::Empty(), Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(c.parameters)});
        EXPECT_EQ(result.ret, Value::Bool(false));
        const std::u16string text = LastText();
        EXPECT_EQ(platform::ToUtf8(text.substr(0, c.text.size())), platform::ToUtf8(c.text));
        if (c.text.back() != u'[') {
            EXPECT_EQ(text.size(), c.text.size());
        }
        EXPECT_NE(LastError().first, 0);
    }
    // Not an XML document: the parser's message with its position.
    EXPECT_EQ(Call(u"ConnectEquipment", {Value::Empty(), Value::WStr(u"ВесыСПечатьюЭтикеток"),
                                         Value::WStr(u"<Parameters><Parameter")})
                  .ret,
              Value::Bool(false));
    EXPECT_EQ(LastText().rfind(u"Параметры подключения — не правильный XML-документ: ", 0), 0u);
    EXPECT_NE(LastText().find_first_of(u"0123456789"), std::u16string::npos);

    // The scale takes no pictures; the driver speaks no other language.
    EXPECT_EQ(Call(u"UploadProductImages",
                   {Value::WStr(u"1"), Value::WStr(u"<Table/>"), Value::WStr(u"last")})
                  .ret,
              Value::Bool(false));
    EXPECT_EQ(LastText(), u"the scale does not take product images");
    EXPECT_EQ(Call(u"GetLocalizationPattern", {Value::Empty()}).ret, Value::Bool(false));
    EXPECT_EQ(LastText(),
              u"Драйвер не поддерживает локализацию (LocalizationSupported = false): "
              u"его тексты только на русском");
    EXPECT_EQ(Call(u"SetApplicationInformation",
                   {Value::WStr(u"<ApplicationSettings ApplicationName=\"Розница\" "
                                u"ApplicationVersion=\"2.3\"/>")})
                  .ret,
              Value::Bool(true));
    const std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "  ApplicationName = Розница"), log.end());
}

// A record the scale refuses: which record, which scale, what the library said; nothing after it.
TEST_F(CurrentInterface, ARecordTheScaleRefusesIsNamed) {
    StartScale(Link::Tcp, {"--bad-dfile", "2"});
    StartCurrent();
    ASSERT_TRUE(Connect(ScaleParameters()));
    EXPECT_FALSE(Upload(CurrentPackage(5, 3), u"last"));
    const auto [code, text] = LastError();
    EXPECT_EQ(code, -4);
    EXPECT_EQ(
        platform::ToUtf8(text),
        platform::ToUtf8(u"Запись 2 (PLU 6) не передана на весы 127.0.0.1:" + Number(tcpPort) +
                         u": [-4] ERROR_READ_WRITE. ОШИБКА обмена данными с весами"));
    const std::map<uint32_t, std::string> held = PluTable();
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(held.count(5), 1u);
    EXPECT_EQ(Requests("CMD_TCP_DFILE").size(), 2u);
    EXPECT_TRUE(Disconnect(deviceId));
}

// Automatic setup by a given address finds the scale there, and what it returns connects.
TEST_F(CurrentInterface, AutoSetupByAGivenAddress) {
    StartScale(Link::Tcp);
    StartCurrent();
    const std::u16string given = Parameters({{u"EquipmentType", u"ВесыСПечатьюЭтикеток"},
                                             {u"PortType", u"0"},
                                             {u"IP", u"127.0.0.1"},
                                             {u"TCPPort", Number(tcpPort)},
                                             {u"LogFileName", logs.path()}});
    const v8host::CallResult setup = AutoSetup(given, 5);
    ASSERT_EQ(setup.ret, Value::Bool(true)) << platform::ToUtf8(LastText());
    const auto values = ParameterValues(setup.params[2].wstr);
    EXPECT_EQ(values.at(u"PortType"), u"1");
    EXPECT_EQ(values.at(u"IP"), u"127.0.0.1");
    EXPECT_EQ(values.at(u"TCPPort"), Number(tcpPort));
    EXPECT_EQ(values.at(u"EquipmentType"), u"ВесыСПечатьюЭтикеток");
    EXPECT_GE(Requests("CMD_UDP_POLL").size(), 1u);
    ASSERT_TRUE(Connect(setup.params[2].wstr));
    EXPECT_TRUE(Upload(CurrentPackage(1, 1), u"last"));
    EXPECT_TRUE(Disconnect(deviceId));
}

TEST_F(CurrentInterface, AutoSetupWhereNoScaleAnswers) {
    StartScale(Link::Tcp, {"--udp", "off"});
    StartCurrent();
    const v8host::CallResult setup =
        AutoSetup(Parameters({{u"IP", u"127.0.0.1"}, {u"TCPPort", Number(tcpPort)}}), 1);
    EXPECT_EQ(setup.ret, Value::Bool(false));
    const auto [code, text] = LastError();
    EXPECT_EQ(code, -22);
    EXPECT_EQ(text.rfind(u"no scale answered on the local network (UDP TO:127.0.0.1:" +
                             Number(tcpPort) + u", ожидание ",
                         0),
              0u)
        << platform::ToUtf8(text);
}

// LibraryLog turns the scale library's exchange log on in the log folder, made if it is missing.
TEST_F(CurrentInterface, LibraryLogWritesTheExchangeIntoTheLogFolder) {
    StartScale(Link::Tcp);
    StartCurrent();
    const char16_t separator = logs.path().back();
    const std::u16string folder = logs.path() + u"new" + separator + u"logs" + separator;
    ASSERT_TRUE(ConnectOnly(ScaleParameters({{u"LogFileName", folder}, {u"LibraryLog", u"true"}})));
    // The connect worker's message, in the new folder's log.
    const std::string connected = "Весы №1 (" + ConnectionSettings() + ")";
    bool opened = false;
    for (int i = 0; i < 200 && !opened; ++i) {
        DispatchHostMessages();
        const std::string log = testsupport::ReadFileBytes(folder + u"TavrixLBSDrvN8.log");
        opened = platform::ToUtf8(platform::FromAnsi(log)).find(connected) != std::string::npos;
        if (!opened) platform::SleepMs(50);
    }
    ASSERT_TRUE(opened);
    EXPECT_TRUE(Upload(CurrentPackage(1, 1), u"last"));
    EXPECT_TRUE(Disconnect(deviceId));
    const std::string exchange = testsupport::ReadFileBytes(folder + u"TavrixLBSDrvN8_zel.log");
    EXPECT_NE(exchange.find("CMD_TCP_DFILE"), std::string::npos) << exchange.substr(0, 400);
    // Off again: nothing more is written there.
    EXPECT_TRUE(Set(u"LibraryLog", Value::Bool(false)).ret == Value::Bool(true));
    const size_t size = testsupport::ReadFileBytes(folder + u"TavrixLBSDrvN8_zel.log").size();
    EXPECT_TRUE(ConnectOnly(ScaleParameters({{u"LogFileName", folder}})));
    EXPECT_TRUE(Disconnect(deviceId));
    EXPECT_EQ(testsupport::ReadFileBytes(folder + u"TavrixLBSDrvN8_zel.log").size(), size);
}

// Broadcasts go only inside the network namespace that netns_test.sh makes (ZEL_NETNS_TEST=1):
// interfaces on 10.77.1.0/24 and 10.77.2.0/24 and nothing that reaches another network.
class Netns : public CurrentInterface {
  protected:
    void SetUp() override {
        const char* inside = std::getenv("ZEL_NETNS_TEST");
        if (!inside || std::string(inside) != "1") {
            GTEST_SKIP() << "runs inside the network namespace of netns_test.sh";
        }
        CurrentInterface::SetUp();
        // The library's own setting of the subnet its broadcasts leave by: the namespace has no
        // default route for them.
        moreRegistryKeys =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVRIX\\Network\\Common]\r\n"
            "\"Subnet\"=\"10.77.1.0\"\r\n\"Mask\"=\"255.255.255.0\"\r\n";
    }
    // What a technician's settings form sends: no address, the scales' port.
    std::u16string WithoutAddress() const {
        return Parameters({{u"EquipmentType", u"ВесыСПечатьюЭтикеток"},
                           {u"IP", u""},
                           {u"TCPPort", Number(tcpPort)},
                           {u"Timeout", Number(kTimeoutMs)},
                           {u"Debuge", u"true"},
                           {u"LogFileName", logs.path()}});
    }
};

TEST_F(Netns, AutoSetupFindsTheScaleByBroadcast) {
    StartScale(Link::Tcp, {"--address", "0.0.0.0", "--answer-any"});
    StartCurrent();
    const v8host::CallResult setup = AutoSetup(WithoutAddress(), 5);
    ASSERT_EQ(setup.ret, Value::Bool(true)) << platform::ToUtf8(LastText());
    const auto values = ParameterValues(setup.params[2].wstr);
    EXPECT_EQ(values.at(u"PortType"), u"1");
    EXPECT_EQ(values.at(u"TCPPort"), Number(tcpPort));
    const std::u16string found = values.at(u"IP");
    EXPECT_TRUE(found == u"10.77.1.1" || found == u"10.77.2.1" || found.rfind(u"127.", 0) == 0)
        << platform::ToUtf8(found);
    const std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "  Поиск весов: UDP BROADCAST:" + std::to_string(tcpPort) +
                            ", не дольше 5000 мс"),
              log.end());
    // What it found connects and takes goods.
    const v8host::CallResult connect = Call(
        u"ConnectEquipment",
        {Value::Empty(), Value::WStr(u"ВесыСПечатьюЭтикеток"), Value::WStr(setup.params[2].wstr)});
    ASSERT_EQ(connect.ret, Value::Bool(true)) << platform::ToUtf8(LastText());
    deviceId = connect.params[0];
    EXPECT_TRUE(WaitForLogLine("Весы №1 (CONNECT:" + platform::ToUtf8(found) + ":" +
                               std::to_string(tcpPort) + ")"));
    EXPECT_TRUE(Upload(CurrentPackage(1, 3), u"last"));
    EXPECT_EQ(PluTable().size(), 3u);
    EXPECT_TRUE(Disconnect(deviceId));
}

// Two scales behind one listener of the broadcast, as on a shop's LAN: each poll is answered
// from 10.77.2.1 first, then from 127.0.0.2.
class TwoAnsweringScales {
  public:
    explicit TwoAnsweringScales(uint16_t port) {
        using namespace platform::net;
        listener_ = Socket::Create(SocketKind::Datagram);
        EXPECT_TRUE(listener_.Bind({0, HostToNet16(port)}));
        for (const char* address : {"10.77.2.1", "127.0.0.2"}) {
            Socket& from = answerers_.emplace_back(Socket::Create(SocketKind::Datagram));
            EXPECT_TRUE(from.Bind({ParseIpv4(address), 0}));
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~TwoAnsweringScales() {
        stop_ = true;
        thread_.join();
    }

  private:
    void Serve() {
        using namespace platform::net;
        uint8_t buffer[512];
        const scalesim::Bytes identity(26, 'S');
        const scalesim::Bytes answer = scalesim::MakeFrame(scalesim::CMD_UDP_RES_ID, identity);
        while (!stop_) {
            if (listener_.WaitReadable(50) != WaitResult::Ready) continue;
            Ipv4Endpoint sender;
            if (listener_.ReceiveFrom(buffer, sizeof buffer, sender) <= 0) continue;
            for (Socket& from : answerers_) {
                from.SendTo(answer.data(), static_cast<int>(answer.size()), sender);
            }
        }
    }

    platform::net::Socket listener_;
    std::vector<platform::net::Socket> answerers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Several answers: the first is taken, the others are named in the log.
TEST_F(Netns, AutoSetupTakesTheFirstOfSeveralScales) {
    StartScale(Link::Tcp, {"--address", "0.0.0.0", "--answer-any", "--udp", "off"});
    const TwoAnsweringScales scales(tcpPort);
    StartCurrent();
    const v8host::CallResult setup = AutoSetup(WithoutAddress(), 5);
    ASSERT_EQ(setup.ret, Value::Bool(true)) << platform::ToUtf8(LastText());
    EXPECT_EQ(ParameterValues(setup.params[2].wstr).at(u"IP"), u"10.77.2.1");
    const std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "  Ответили и другие весы: 127.0.0.2 (не выбраны)"),
              log.end());
}

TEST_F(Netns, AutoSetupByBroadcastWhereNoScaleAnswers) {
    StartScale(Link::Tcp, {"--address", "0.0.0.0", "--answer-any", "--udp", "off"});
    StartCurrent();
    const auto started = std::chrono::steady_clock::now();
    const v8host::CallResult setup = AutoSetup(WithoutAddress(), 1);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(setup.ret, Value::Bool(false));
    const auto [code, text] = LastError();
    EXPECT_EQ(code, -22);
    EXPECT_EQ(text.rfind(u"no scale answered on the local network (UDP BROADCAST:" +
                             Number(tcpPort) + u", ожидание ",
                         0),
              0u)
        << platform::ToUtf8(text);
    // It waited out the timeout, and not much longer.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace e2e
