// The class of the current equipment interface (revision 4005): its table of host methods over
// the one driver, and the methods that only this face has. Automatic setup is in auto_setup.cpp.
#include <memory>
#include <string>

#include "TavrixDrv.h"
#include "decimal.h"
#include "host_dispatch.h"
#include "platform/codepage.h"
#include "platform/xml_document.h"
#include "strict_values.h"
#include "untResource.h"
#include "v8napi/class_registry.h"
#include "v8napi/failure.h"
#include "v8napi/operation_log.h"

namespace {

// Publishes the driver to the host as a class with named methods and implements those specific to
// this interface. RegisterCurrent binds each name to a member function; a handler runs its body
// inside HostMethod and returns results through Params or RetValue. Connection parameters arrive
// as an XML document, which ApplyConnectionParameters turns into driver settings before a
// connection, a test or automatic setup. DConnectEquipment hands out the session's number as
// DeviceID, and CheckSession compares a DeviceID with it. Failures leave as TV8Failure or as a
// false result.
constexpr char16_t kXmlDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char16_t kEquipmentType[] = u"EquipmentType";
constexpr char16_t kLibraryLogFile[] = u"TavrixLBSDrvN8_zel.log";
constexpr char16_t kNoProductImages[] = u"the scale does not take product images";
constexpr char16_t kNoLocalization[] =
    u"Драйвер не поддерживает локализацию (LocalizationSupported = false): его тексты только "
    u"на русском";

// The leading space lets results be joined straight after an element's name: AutoSetup and true
// give AutoSetup="true" with a space before it.
std::u16string Attribute(const char16_t* name, const std::u16string& value) {
    return u" " + std::u16string(name) + u"=\"" + strict::XmlAttributeText(value) + u"\"";
}

std::u16string BooleanText(bool value) {
    return value ? u"true" : u"false";
}

// Drops every character up to U+0020 at both ends, so tabs and line breaks go as well: a 1
// followed by a line break becomes "1", and blank text becomes empty.
std::u16string Trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
    return std::u16string(text);
}

}  // namespace

// The number in a row is the method's parameter count: 5 for EquipmentAutoSetup, whose handler
// returns false when ParamCount is below 5, so the two change together. The factory fixes the face
// of each new object through the constructor argument.
void T_TavrixLBSDrv::RegisterCurrent() {
    using hostdispatch::Dispatch;
    TClassReg& reg = ClassRegistry().RegisterClass(
        [] { return std::make_unique<T_TavrixLBSDrv>(DriverFace::Revision4005); },
        Resource::ExtensionName, Resource::CurrentClassName);
    reg.AddFunc(u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0,
                Dispatch<&T_TavrixLBSDrv::DGetInterfaceRevision>);
    reg.AddFunc(u"GetDescription", u"ПолучитьОписание", 1,
                Dispatch<&T_TavrixLBSDrv::DGetDriverDescription>);
    reg.AddFunc(u"GetLastError", u"ПолучитьОшибку", 1, Dispatch<&T_TavrixLBSDrv::DGetLastError>);
    reg.AddFunc(u"EquipmentParameters", u"ПараметрыОборудования", 2,
                Dispatch<&T_TavrixLBSDrv::DEquipmentParameters>);
    reg.AddFunc(u"ConnectEquipment", u"ПодключитьОборудование", 3,
                Dispatch<&T_TavrixLBSDrv::DConnectEquipment>);
    // Close and DisconnectEquipment take the same DeviceID and do the same.
    reg.AddFunc(u"DisconnectEquipment", u"ОтключитьОборудование", 1,
                Dispatch<&T_TavrixLBSDrv::DClose>);
    reg.AddFunc(u"EquipmentTest", u"ТестированиеОборудования", 4,
                Dispatch<&T_TavrixLBSDrv::DEquipmentTest>);
    reg.AddFunc(u"EquipmentAutoSetup", u"АвтонастройкаОборудования", 5,
                Dispatch<&T_TavrixLBSDrv::DEquipmentAutoSetup>);
    reg.AddFunc(u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1,
                Dispatch<&T_TavrixLBSDrv::DGetAdditionalActions>);
    reg.AddFunc(u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1,
                Dispatch<&T_TavrixLBSDrv::DDoAdditionalAction>);
    reg.AddFunc(u"UploadGoods", u"ВыгрузитьТовары", 3, Dispatch<&T_TavrixLBSDrv::DUploadGoods>);
    reg.AddFunc(u"ClearGoods", u"ОчиститьТовары", 1, Dispatch<&T_TavrixLBSDrv::DClearGoods>);
    reg.AddFunc(u"UploadProductImages", u"ВыгрузитьИзображенияТоваров", 3,
                Dispatch<&T_TavrixLBSDrv::DUploadProductImages>);
    reg.AddFunc(u"GetLocalizationPattern", u"ПолучитьШаблонЛокализации", 1,
                Dispatch<&T_TavrixLBSDrv::DGetLocalizationPattern>);
    reg.AddFunc(u"SetLocalization", u"УстановитьЛокализацию", 2,
                Dispatch<&T_TavrixLBSDrv::DSetLocalization>);
    reg.AddFunc(u"SetApplicationInformation", u"УстановитьИнформациюПриложения", 1,
                Dispatch<&T_TavrixLBSDrv::DSetApplicationInformation>);
    // What the host's libraries that know revisions up to 4002 call instead.
    reg.AddFunc(u"GetVersion", u"ПолучитьНомерВерсии", 0, Dispatch<&T_TavrixLBSDrv::DGetVersion>);
    reg.AddFunc(u"GetParameters", u"ПолучитьПараметры", 1,
                Dispatch<&T_TavrixLBSDrv::DGetParameters>);
    reg.AddFunc(u"SetParameter", u"УстановитьПараметр", 2,
                Dispatch<&T_TavrixLBSDrv::DSetParameter>);
    reg.AddFunc(u"Open", u"Подключить", 1, Dispatch<&T_TavrixLBSDrv::DOpen>);
    reg.AddFunc(u"Close", u"Отключить", 1, Dispatch<&T_TavrixLBSDrv::DClose>);
    reg.AddFunc(u"DeviceTest", u"ТестУстройства", 2, Dispatch<&T_TavrixLBSDrv::DDeviceTest>);
}

bool T_TavrixLBSDrv::DGetInterfaceRevision(V8Variant* RetValue, V8Variant*, long) {
    const int32_t revision = Resource::CurrentInterfaceRevision;
    return HostMethod(RetValue, u"GetInterfaceRevision {" + Decimal(revision) + u"}", LogEnd::None,
                      [&] { V8SetInt(RetValue, revision); });
}

bool T_TavrixLBSDrv::DGetDriverDescription(V8Variant* RetValue, V8Variant* Params,
                                           long ParamCount) {
    return HostMethod(RetValue, u"GetDescription", LogEnd::None, [&] {
        if (ParamCount < 1) return false;
        // The fields are set before the document is built, because attributes below read them.
        // LibraryLoaded is asked on each call, so MainDriverInstalled tells the present state.
        FInterfaceRevision = Resource::CurrentInterfaceRevision;
        FIntegrationLibrary = true;
        FMainDriverInstalled = LibraryLoaded();
        std::u16string doc = kXmlDeclaration;
        doc += u"<DriverDescription";
        doc += Attribute(u"Name", Resource::DisplayName);
        doc += Attribute(u"Description", Resource::Description);
        doc += Attribute(u"EquipmentType", Resource::EquipmentType);
        doc += Attribute(u"DriverVersion", Resource::Version);
        doc += Attribute(u"IntegrationComponentVersion", Resource::Version);
        doc += Attribute(u"IntegrationComponent", BooleanText(FIntegrationLibrary));
        doc += Attribute(u"MainDriverInstalled", BooleanText(FMainDriverInstalled));
        doc += Attribute(u"DownloadURL", Resource::DownloadAddress);
        doc += Attribute(u"LogIsEnabled", BooleanText(FDebuge));
        doc += Attribute(u"LogPath", LogFileName());
        // Has to agree with DGetLocalizationPattern and DSetLocalization, which refuse each call.
        doc += Attribute(u"LocalizationSupported", BooleanText(false));
        // Follows the port type set at the moment, so the answer can change after parameters are
        // applied.
        doc += Attribute(u"IsEmulator", BooleanText(FPortType == kEmulatorPortType));
        doc += Attribute(u"AutoSetup", BooleanText(true));
        doc += u"/>";
        return V8SetWString(&Params[0], doc);
    });
}

bool T_TavrixLBSDrv::DEquipmentParameters(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string type = V8GetText(Params, ParamCount, 0);
    return HostMethod(RetValue, u"EquipmentParameters {EquipmentType=" + type, LogEnd::Brace, [&] {
        if (ParamCount < 2) return false;
        BuildTableParameters();
        return V8SetWString(&Params[1], FTableParameters);
    });
}

// Applies the parameters one by one in document order, so a failure at the third leaves the first
// two applied. It does not set FnError itself: callers put kInvalidArgument there before the call.
void T_TavrixLBSDrv::ApplyConnectionParameters(const std::u16string& document) {
    const platform::XmlSelection parameters =
        platform::SelectXmlElements(document, u"/Parameters/Parameter");
    // Checked first, or a broken document could look like one without parameters and pass
    // unnoticed.
    if (!parameters.parsed) {
        throw TV8Failure(u"Параметры подключения — не правильный XML-документ: " +
                         parameters.error);
    }
    for (size_t i = 0; i < parameters.elements.size(); ++i) {
        const platform::XmlElement& parameter = parameters.elements[i];
        const std::u16string* name = parameter.Attribute(u"Name");
        const std::u16string* value = parameter.Attribute(u"Value");
        if (!name || !value) {
            // Counts from 1 for the reader: the element at i = 0 is № 1. When both attributes are
            // absent, Name is the one reported.
            throw TV8Failure(u"Параметры подключения: у элемента Parameter № " +
                             Decimal(static_cast<int64_t>(i + 1)) + u" нет атрибута " +
                             (name ? u"Value" : u"Name"));
        }
        // Names the kind of equipment, not a connection setting, so it is accepted and passed
        // over.
        if (*name == kEquipmentType) continue;
        ApplySettingText(*name, *value);
        // Logged after ApplySettingText, so that a parameter it throws on is not listed as
        // applied.
        Log(u"  " + *name + u" = " + *value);
    }
}

// Returns if the DeviceID names the session now open and throws otherwise, so code after a call
// may rely on the session. The comparison is of text: with CurrentDevice 1, " 1 " passes and "01"
// does not.
void T_TavrixLBSDrv::CheckSession(std::u16string_view deviceId) {
    const std::u16string id = Trimmed(deviceId);
    if (FSessionOpen && id == Decimal(CurrentDevice)) return;
    FnError = kInvalidArgument;
    throw TV8Failure(u"DeviceID «" + std::u16string(deviceId) +
                     u"» не называет открытый сеанс этого объекта: " +
                     (FSessionOpen ? u"открыт сеанс «" + Decimal(CurrentDevice) + u"»"
                                   : std::u16string(u"сеанс не открыт, сначала подключите "
                                                    u"оборудование")));
}

bool T_TavrixLBSDrv::DConnectEquipment(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    // Params[0] is the output DeviceID here, so the type stands at index 1, not at 0 as in
    // DEquipmentTest.
    const std::u16string type = V8GetText(Params, ParamCount, 1);
    return HostMethod(RetValue, u"ConnectEquipment {EquipmentType=" + type, LogEnd::Brace, [&] {
        if (ParamCount < 3) return false;
        // Covers a failure thrown while the parameters are applied; the result of Connect then
        // replaces it.
        FnError = kInvalidArgument;
        ApplyConnectionParameters(V8GetText(Params[2]));
        _GlobalPLULoad = 0;
        FnError = Connect();
        if (FnError != 0) return false;
        // The same text form that CheckSession compares with, so both must change together.
        return V8SetWString(&Params[0], Decimal(CurrentDevice));
    });
}

bool T_TavrixLBSDrv::DEquipmentTest(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string type = V8GetText(Params, ParamCount, 0);
    return HostMethod(RetValue, u"EquipmentTest {EquipmentType=" + type, LogEnd::Brace, [&] {
        if (ParamCount < 4) return false;
        FnError = kInvalidArgument;
        ApplyConnectionParameters(V8GetText(Params[1]));
        std::u16string description;
        // Kept until both outputs are filled: the host gets the description and the emulator mark
        // even when the test returns false.
        const bool answered = RunDeviceTest(description);
        V8SetWString(&Params[2], description);
        V8SetWString(&Params[3], BooleanText(FPortType == kEmulatorPortType));
        return answered;
    });
}

bool T_TavrixLBSDrv::DUploadProductImages(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string opening = u"UploadProductImages {DeviceID=" +
                                   V8GetText(Params, ParamCount, 0) + u", PackageStatus=" +
                                   V8GetText(Params, ParamCount, 2);
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // call fails whatever the parameters hold; DeviceID and PackageStatus just go into the log.
    return HostMethod(RetValue, opening, LogEnd::Outcome, [&]() -> bool {
        // The scale's protocol has no file for pictures.
        FnError = kInvalidArgument;
        throw TV8Failure(kNoProductImages);
    });
}

bool T_TavrixLBSDrv::DGetLocalizationPattern(V8Variant* RetValue, V8Variant*, long) {
    return HostMethod(RetValue, u"GetLocalizationPattern", LogEnd::Outcome, [&]() -> bool {
        FnError = kInvalidArgument;
        throw TV8Failure(kNoLocalization);
    });
}

// The refusal is the same for any language, even Russian; LanguageCode is read for the log alone.
bool T_TavrixLBSDrv::DSetLocalization(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    return HostMethod(RetValue,
                      u"SetLocalization {LanguageCode=" + V8GetText(Params, ParamCount, 0),
                      LogEnd::Outcome, [&]() -> bool {
                          FnError = kInvalidArgument;
                          throw TV8Failure(kNoLocalization);
                      });
}

// Writes the host's details to the log and keeps none of them. Information that cannot be read is
// noted there too and the call still succeeds, since no driver setting is taken from it.
bool T_TavrixLBSDrv::DSetApplicationInformation(V8Variant* RetValue, V8Variant* Params,
                                                long ParamCount) {
    return HostMethod(RetValue, u"SetApplicationInformation {", LogEnd::Brace, [&] {
        const platform::XmlSelection settings =
            platform::SelectXmlElements(V8GetText(Params, ParamCount, 0), u"/ApplicationSettings");
        // The check for no elements keeps elements[0] below valid: a well-formed document with
        // another root selects nothing.
        if (!settings.parsed || settings.elements.empty()) {
            Log(u"  Сведения о приложении не прочитаны: " +
                (settings.parsed ? std::u16string(u"нет элемента ApplicationSettings")
                                 : settings.error));
            return true;
        }
        for (const platform::XmlAttribute& attribute : settings.elements[0].attributes) {
            Log(u"  " + attribute.name + u" = " + attribute.value);
        }
        return true;
    });
}

// Brings the library's log in line with FLibraryLog. Until the library is loaded it does nothing,
// so a setting made earlier takes effect at a later call.
void T_TavrixLBSDrv::ApplyLibraryLog() {
    if (!LibraryLoaded()) return;
    const ZelFunctions& zel = Zel().Functions();
    if (FLibraryLog) {
        const std::u16string file = LogFolderFile(kLibraryLogFile);
        // Without a path the library is not called and libraryLogOn_ keeps its value.
        if (file.empty()) return;
        CreateLogDir();
        zel.Zel_LogSetup(platform::ToAnsi(file).c_str());
        // Remembers that this object started the log, so the branch below calls the library once,
        // and only after a start.
        libraryLogOn_ = true;
        Log(u"Журнал обмена библиотеки весов: " + file);
    } else if (libraryLogOn_) {
        zel.Zel_LogSetup("");
        libraryLogOn_ = false;
    }
}
