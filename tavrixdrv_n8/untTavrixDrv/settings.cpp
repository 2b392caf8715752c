// Version, description, the settings page and the settings, and the (empty) additional actions.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "TavrixDrv.h"
#include "decimal.h"
#include "platform/serial_ports.h"
#include "platform/xml_document.h"
#include "strict_values.h"
#include "untResource.h"
#include "v8napi/failure.h"
#include "v8napi/operation_log.h"

namespace {

// Describes the driver's settings to the host as an XML page and stores the values the host sends
// back. One table, kSettings, ties the names of a setting to a member of the driver object, and
// both faces look names up in it. The current face turns a value into text and parses that
// strictly, while the older face converts the host's variant directly. The page is also the source
// of the current face's defaults: ApplyPageDefaults builds it, reads it back and applies what it
// finds.
constexpr char16_t kXmlDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

std::u16string Indent(int blanks) {
    return std::u16string(static_cast<size_t>(blanks), u' ');
}

// The value of a port's item: the number in its name (COM3 gives 3), which is what the session
// puts after "COM"; a name without one gets its position in the list.
std::u16string PortItemValue(const std::u16string& name, size_t position) {
    // The length test comes first, so the three indexed characters exist and a bare "COM" falls
    // through to the position. The prefix matches in either letter case.
    if (name.size() > 3 && (name[0] == u'C' || name[0] == u'c') &&
        (name[1] == u'O' || name[1] == u'o') && (name[2] == u'M' || name[2] == u'm')) {
        const std::u16string digits = name.substr(3);
        // The digits stay as written, and Connect later puts them after "COM" again: "com12" gives
        // "12" and opens COM12.
        if (digits.find_first_not_of(u"0123456789") == std::u16string::npos) return digits;
    }
    // Positions count from zero, so a port called ttyUSB0 that heads the list gets the value "1".
    return Decimal(static_cast<int64_t>(position + 1));
}

// LogDir is a kind apart from Text because its value goes through SetLogDir instead of straight
// into a member.
enum class SettingKind { LogDir, Boolean, Integer, Text };

// A row sets the one member pointer that its kind uses and leaves the others null; a LogDir row
// sets none. The code that applies a setting dereferences the pointer by kind without a null
// check, so the two must agree. Rows are filled by position, which makes the order of these fields
// part of the table's format.
struct Setting {
    const char16_t* name;
    const char16_t* nameLoc;  // null: no Russian name
    SettingKind kind;
    int32_t T_TavrixLBSDrv::*integer = nullptr;
    std::u16string T_TavrixLBSDrv::*text = nullptr;
    bool T_TavrixLBSDrv::*flag = nullptr;
    bool currentOnly = false;  // a setting of the current face alone
};

// In the order the names are tested.
const Setting kSettings[] = {
    {u"LogFileName", u"ИмяЛогФайла", SettingKind::LogDir},
    {u"Debuge", u"Отладка", SettingKind::Boolean, nullptr, nullptr, &T_TavrixLBSDrv::FDebuge},
    {u"LibraryLog", nullptr, SettingKind::Boolean, nullptr, nullptr, &T_TavrixLBSDrv::FLibraryLog,
     true},
    {u"PortType", u"ТипПорта", SettingKind::Integer, &T_TavrixLBSDrv::FPortType},
    {u"IP", nullptr, SettingKind::Text, nullptr, &T_TavrixLBSDrv::FIP},
    {u"TCPPort", nullptr, SettingKind::Text, nullptr, &T_TavrixLBSDrv::FTCPPort},
    {u"PortNumber", nullptr, SettingKind::Text, nullptr, &T_TavrixLBSDrv::FPortNumber},
    {u"FPriceDelim", nullptr, SettingKind::Integer, &T_TavrixLBSDrv::FPriceDelim},
    {u"BaudRate", u"Скорость", SettingKind::Integer, &T_TavrixLBSDrv::FBaudRate},
    {u"Timeout", u"Таймаут", SettingKind::Integer, &T_TavrixLBSDrv::FTimeout},
    {u"PrefixWeight", u"ПрефиксВесовой", SettingKind::Integer, &T_TavrixLBSDrv::FPrefixWeight},
    {u"PrefixPiece", u"ПрефиксШтучный", SettingKind::Integer, &T_TavrixLBSDrv::FPrefixPiece},
    {u"NEtiket", u"Этикетка", SettingKind::Integer, &T_TavrixLBSDrv::FNEtiket},
    {u"NBarcode", u"Штрихкож", SettingKind::Integer, &T_TavrixLBSDrv::FNBarcode},
    {u"PLUArticleSelect", nullptr, SettingKind::Integer, &T_TavrixLBSDrv::FPLUArticleSelect},
};

// Names are compared exactly, letter case included, against the main name and then the Russian one
// if there is one. The result points into the static table, so it stays valid; null means the name
// is unknown to this face.
const Setting* FindSetting(const std::u16string& name, bool current) {
    for (const Setting& setting : kSettings) {
        // For the older face a setting of the current one does not exist, so its name ends up
        // treated like any unknown name.
        if (setting.currentOnly && !current) continue;
        if (name == setting.name || (setting.nameLoc && name == setting.nameLoc)) return &setting;
    }
    return nullptr;
}

// The older equipment library sends the equipment type first, as one more setting.
constexpr char16_t kEquipmentTypeSetting[] = u"EquipmentType";

// A value of the host as the text of its XML form; nothing for a type no setting takes.
std::optional<std::u16string> XmlFormOf(const V8Variant& value) {
    switch (V8TypeOf(value)) {
        case VTYPE_PSTR:
        case VTYPE_PWSTR:
            return V8GetText(value);
        case VTYPE_I4:
        case VTYPE_I2:
        case VTYPE_UI1:
            return Decimal(V8GetInt(value));
        case VTYPE_R4:
        case VTYPE_R8: {
            const double number = V8TypeOf(value) == VTYPE_R8 ? value.dblVal : value.fltVal;
            // Whole numbers are written without point or exponent, so 300.0 becomes "300". The
            // finite test is needed because infinity equals its own truncation, and the 1e15 bound
            // keeps the cast within int64_t, where such doubles are exact.
            if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15) {
                return Decimal(static_cast<int64_t>(number));
            }
            // Seventeen significant digits are enough to tell any two doubles apart. The longest
            // result, with sign, point and a three-digit exponent, takes 24 characters, well
            // inside the buffer.
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", number);
            return std::u16string(text, text + std::char_traits<char>::length(text));
        }
        case VTYPE_BOOL:
            return V8GetBool(value) ? u"true" : u"false";
        default:
            // No value here means the type is unsuitable, which differs from an empty text;
            // ApplySetting turns it into a failure that names the type.
            return std::nullopt;
    }
}

std::u16string Quoted(const std::u16string& text) {
    return u"«" + text + u"»";
}

}  // namespace

// Serves both the host's values and the page's defaults on the current face. Text is parsed before
// anything is stored, so a Boolean or Integer value that is refused leaves the member as it was.
void T_TavrixLBSDrv::ApplySettingText(const std::u16string& name, const std::u16string& text) {
    const Setting* setting = FindSetting(name, Current());
    if (!setting) throw TV8Failure(u"Неизвестный параметр " + Quoted(name));
    switch (setting->kind) {
        case SettingKind::LogDir:
            SetLogDir(text);
            // The library's log is set up again after the directory changes, but only while it is
            // switched on.
            if (FLibraryLog) ApplyLibraryLog();
            break;
        case SettingKind::Boolean: {
            const std::optional<bool> flag = strict::Boolean(text);
            if (!flag) {
                throw TV8Failure(u"Параметр " + Quoted(name) + u": значение " + Quoted(text) +
                                 u" — не логическое (ожидается true или false)");
            }
            this->*(setting->flag) = *flag;
            // Called for false as well as true, since switching the library's log off also needs
            // action. Comparing member pointers singles out this one flag among the Boolean
            // settings.
            if (setting->flag == &T_TavrixLBSDrv::FLibraryLog) ApplyLibraryLog();
            break;
        }
        case SettingKind::Integer: {
            const std::optional<int64_t> number = strict::WholeNumber(text);
            // The range is tested on the 64-bit number before the cast: 2147483647 is accepted,
            // while 2147483648 is refused instead of wrapping to a negative value.
            if (!number || *number < std::numeric_limits<int32_t>::min() ||
                *number > std::numeric_limits<int32_t>::max()) {
                throw TV8Failure(u"Параметр " + Quoted(name) + u": значение " + Quoted(text) +
                                 u" — не целое число");
            }
            this->*(setting->integer) = static_cast<int32_t>(*number);
            break;
        }
        case SettingKind::Text:
            this->*(setting->text) = text;
            break;
    }
}

// Stores one value from the host and puts into logged the form in which it was taken. The current
// face fails on an unknown name or an unfit value; the older face ignores unknown names and relies
// on the variant conversions.
void T_TavrixLBSDrv::ApplySetting(const std::u16string& name, const V8Variant& value,
                                  std::u16string& logged) {
    if (Current()) {
        const std::optional<std::u16string> text = XmlFormOf(value);
        // Tested before the check for an unfit type and before the table lookup, as the equipment
        // type has no row there. It is accepted whatever its type, logged as empty if it has no
        // text form, and stored nowhere.
        if (name == kEquipmentTypeSetting) {
            logged = text.value_or(u"");
            return;
        }
        if (!text) {
            throw TV8Failure(u"Параметр " + Quoted(name) + u": значение типа " +
                             Decimal(V8TypeOf(value)) + u" не подходит ни одному параметру");
        }
        ApplySettingText(name, *text);
        logged = *text;
        return;
    }
    const Setting* setting = FindSetting(name, false);
    // Not a failure on this face: the value is only logged, which is also how EquipmentType passes
    // here.
    if (!setting) {
        logged = V8GetWString(value);
        return;
    }
    switch (setting->kind) {
        case SettingKind::LogDir:
            logged = V8GetWString(value);
            SetLogDir(logged);
            break;
        case SettingKind::Boolean:
            // The log text is taken from the member after the store, so it shows the converted
            // value and not what the host sent.
            this->*(setting->flag) = V8GetBool(value);
            logged = this->*(setting->flag) ? u"True" : u"False";
            break;
        case SettingKind::Integer:
            this->*(setting->integer) = V8GetInt(value);
            logged = Decimal(this->*(setting->integer));
            break;
        case SettingKind::Text:
            this->*(setting->text) = V8GetWString(value);
            logged = this->*(setting->text);
            break;
    }
}

// Makes the values in force match the defaults the page shows. A parameter on the page must
// therefore have a row in kSettings and a default that its kind can parse, or the failure leaves
// through the constructor. BaudRate has a row but no place on the page, so it gets no value here.
void T_TavrixLBSDrv::ApplyPageDefaults() {
    BuildTableParameters();
    // Needs the document just built by BuildTableParameters, and applies the parameters in the
    // order they stand on the page.
    const platform::XmlSelection page =
        platform::SelectXmlElements(FTableParameters, u"//Parameter");
    for (const platform::XmlElement& parameter : page.elements) {
        const std::u16string* name = parameter.Attribute(u"Name");
        const std::u16string* value = parameter.Attribute(u"DefaultValue");
        if (name && value) ApplySettingText(*name, *value);
    }
}

bool T_TavrixLBSDrv::DGetVersion(V8Variant* RetValue, V8Variant*, long) {
    // RetValue receives the version string itself, so the lambda returns no success flag.
    return HostMethod(RetValue, std::u16string(u"GetVersion {") + Resource::Version + u"}",
                      LogEnd::None, [&] { V8SetWString(RetValue, Resource::Version); });
}

// Fills seven parameters, the count that Register declares for this method, so the indexes 0 to 6
// must stay in step with it.
bool T_TavrixLBSDrv::DGetDescription(V8Variant* RetValue, V8Variant* Params, long) {
    return HostMethod(RetValue, u"GetDescription", LogEnd::None, [&] {
        FInterfaceRevision = 2001;
        FIntegrationLibrary = true;
        FMainDriverInstalled = true;
        // The &= operator does not short-circuit: the later strings are still set after one has
        // failed, and a single failure makes the whole result false.
        bool filled = true;
        filled &= V8SetWString(&Params[0], Resource::DisplayName);
        filled &= V8SetWString(&Params[1], Resource::Description);
        filled &= V8SetWString(&Params[2], Resource::EquipmentType);
        V8SetInt(&Params[3], FInterfaceRevision);
        V8SetBool(&Params[4], FIntegrationLibrary);
        V8SetBool(&Params[5], FMainDriverInstalled);
        filled &= V8SetWString(&Params[6], Resource::DownloadAddress);
        return filled;
    });
}

bool T_TavrixLBSDrv::DGetParameters(V8Variant* RetValue, V8Variant* Params, long) {
    return HostMethod(RetValue, u"GetParameters {", LogEnd::Brace, [&] {
        // Rebuilt on each call, so the list of serial ports reflects the system at that moment.
        BuildTableParameters();
        V8SetWString(&Params[0], FTableParameters);
        return true;
    });
}

// Writes the page into FTableParameters, replacing what was there. A Name must match a name in
// kSettings, since the current face looks it up there, and a choice's Value is what comes back as
// the setting. Both faces get the same page except for LibraryLog.
void T_TavrixLBSDrv::BuildTableParameters() {
    const std::u16string defaultDir = GetDefaultDir();
    std::u16string& doc = FTableParameters;
    doc = kXmlDeclaration;
    doc += u"<Settings>";
    doc += Indent(4) + u"<Page Caption=\"Параметры подключения\">";
    doc += Indent(8) + u"<Group Caption=\"Параметры подключения\">";
    doc += Indent(12) +
           u"<Parameter Name=\"PortType\" Caption=\"Тип подключения\" TypeValue=\"Number\" "
           u"DefaultValue=\"1\">";
    doc += Indent(16) + u"<ChoiceList>";
    doc += Indent(21) + u"<Item Value=\"0\">RS232</Item>";
    doc += Indent(21) + u"<Item Value=\"1\">TCP/IP</Item>";
    // The value comes from the constant that Connect, Close and the goods methods compare
    // FPortType with, so page and session cannot drift apart.
    doc += Indent(21) + u"<Item Value=\"" + Decimal(kEmulatorPortType) + u"\">Эмулятор</Item>";
    doc += Indent(16) + u"</ChoiceList>";
    doc += Indent(12) + u"</Parameter>";
    // Typed as a string because FPortNumber is kept as text and joined to "COM" when the session
    // opens.
    doc += Indent(12) +
           u"<Parameter Name=\"PortNumber\" Caption=\"Порт\" TypeValue=\"String\" "
           u"DefaultValue=\"0\">";
    doc += Indent(16) + u"<ChoiceList>";
    Log(u"Load serial port names...");
    const std::vector<platform::SerialPort> ports = platform::ListSerialPorts();
    // The visible text is the port's full name, while the value is only its number: COM3 is
    // offered as "COM3" and returned as "3".
    for (size_t i = 0; i < ports.size(); ++i) {
        doc += u"<Item Value=\"" + PortItemValue(ports[i].name, i) + u"\">" + ports[i].name +
               u"</Item>";
    }
    Log(u".");
    doc += u"</ChoiceList>";
    doc += Indent(12) + u"</Parameter>";
    doc += Indent(12) +
           u"<Parameter Name=\"IP\" Caption=\"IP Адрес\" TypeValue=\"String\" DefaultValue=\"\"/>";
    doc += Indent(12) +
           u"<Parameter Name=\"TCPPort\" Caption=\"TCP порт\" TypeValue=\"String\" "
           u"DefaultValue=\"5001\"/>";
    // In milliseconds: Connect passes it to the presence check and afterwards sleeps for the same
    // time, so a larger default also lengthens a successful Open.
    doc += Indent(12) +
           u"<Parameter Name=\"Timeout\" Caption=\"Таймаут\" TypeValue=\"Number\" "
           u"DefaultValue=\"300\"/>";
    doc += Indent(8) + u"</Group>";
    doc += Indent(8) + u"</Page>";
    doc += Indent(4) + u"<Page Caption=\"Параметры дополнительные\">";
    doc += Indent(8) + u"<Group Caption=\"Параметры дополнительные\">";
    doc += Indent(11) +
           u"<Parameter Name=\"FPriceDelim\" Caption=\"Количество занков после запятой в цене\" "
           u"TypeValue=\"Number\" DefaultValue=\"0\">";
    doc += Indent(16) + u"<ChoiceList>";
    doc += Indent(21) + u"<Item Value=\"0\">0</Item>";
    doc += Indent(21) + u"<Item Value=\"1\">1</Item>";
    doc += Indent(21) + u"<Item Value=\"2\">2</Item>";
    doc += Indent(21) + u"<Item Value=\"3\">3</Item>";
    doc += Indent(16) + u"</ChoiceList>";
    doc += Indent(11) + u"</Parameter>";
    doc += Indent(11) +
           u"<Parameter Name=\"PrefixWeight\" Caption=\"Префикс весового товара\" "
           u"TypeValue=\"Number\" DefaultValue=\"21\"/>";
    doc += Indent(11) +
           u"<Parameter Name=\"PrefixPiece\" Caption=\"Префикс штучного товара\" "
           u"TypeValue=\"Number\" DefaultValue=\"20\"/>";
    doc += Indent(11) +
           u"<Parameter Name=\"PLUArticleSelect\" Caption=\"Учет в весах по\" "
           u"TypeValue=\"Number\" DefaultValue=\"1\">";
    doc += Indent(16) + u"<ChoiceList>";
    doc += Indent(21) + u"<Item Value=\"0\">ПЛУ</Item>";
    doc += Indent(21) + u"<Item Value=\"1\">Артиклу</Item>";
    doc += Indent(16) + u"</ChoiceList>";
    doc += Indent(11) + u"</Parameter>";
    doc += Indent(11) +
           u"<Parameter Name=\"NEtiket\" Caption=\"Номер этикетки в весах\" "
           u"TypeValue=\"Number\" DefaultValue=\"1\"/>";
    doc += Indent(11) +
           u"<Parameter Name=\"NBarcode\" Caption=\"Номер штрихкода в весах\" "
           u"TypeValue=\"Number\" DefaultValue=\"1\"/>";
    doc += Indent(11) +
           u"<Parameter Name=\"Debuge\" Caption=\"Вести журнал операций\" "
           u"TypeValue=\"Boolean\" DefaultValue=\"true\"/>";
    // Must agree with the currentOnly mark in kSettings: the older face would show a setting that
    // it then ignores.
    if (Current()) {
        doc += Indent(11) +
               u"<Parameter Name=\"LibraryLog\" Caption=\"Журнал обмена с весами (библиотеки)\" "
               u"TypeValue=\"Boolean\" DefaultValue=\"false\"/>";
    }
    // Despite its name the value is a directory, which ends up in SetLogDir. The default is
    // LOCALAPPDATA trimmed of blanks, or the platform's fallback when that is empty.
    doc += Indent(11) +
           u"<Parameter Name=\"LogFileName\" Caption=\"Путь к файлу\" TypeValue=\"String\" "
           u"DefaultValue=\"" +
           defaultDir + u"\"/>";
    doc += Indent(8) + u"</Group>";
    doc += Indent(4) + u"</Page>";
    doc += u"</Settings>";
}

bool T_TavrixLBSDrv::DSetParameter(V8Variant* RetValue, V8Variant* Params, long) {
    // Logged once the value is stored, with the value as the driver took it.
    return HostMethod(RetValue, {}, LogEnd::None, [&] {
        // The constructor starts with an empty log directory, and only the current face then
        // applies the page's defaults, so a default is offered here before the setting is logged.
        SetLogDirIfEmpty(GetDefaultDir());
        const std::u16string name = V8GetWString(Params[0]);
        std::u16string logged;
        try {
            ApplySetting(name, Params[1], logged);
        } catch (const TV8Failure&) {
            // The code is set before the failure travels on, so that a refused setting reads as an
            // invalid argument in GetLastError.
            FnError = kInvalidArgument;
            throw;
        }
        // Reached only when the setting was accepted; a refused one leaves by the rethrow above.
        Log(u"SetParameter {" + name + u" = " + logged + u"}");
        return true;
    });
}

bool T_TavrixLBSDrv::DGetAdditionalActions(V8Variant* RetValue, V8Variant* Params, long) {
    return HostMethod(RetValue, u"GetAdditionalActions", LogEnd::None, [&] {
        // An Actions element without children is how the host learns that there is nothing to
        // offer.
        FTableActions = std::u16string(kXmlDeclaration) + u"<Actions></Actions>";
        V8SetWString(&Params[0], FTableActions);
        return true;
    });
}

// The name in the first parameter is read for the log line alone and compared with nothing, so
// every name has the same effect.
bool T_TavrixLBSDrv::DDoAdditionalAction(V8Variant* RetValue, V8Variant* Params, long) {
    // There are no additional actions: the call is only logged.
    return HostMethod(RetValue, u"DoAdditionalAction {ActionName=" + V8GetWString(Params[0]),
                      LogEnd::None, [] {});
}
