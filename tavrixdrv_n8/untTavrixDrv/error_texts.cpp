// Result codes, their texts, and GetLastError.
#include <string>

#include "TavrixDrv.h"
#include "decimal.h"

namespace {

// Turns numeric result codes into the Russian or symbolic texts that go to the host and the log,
// by a linear search of one fixed table. Other methods leave a code in FnError and a description
// in FErrorDescription; GetLastError hands that pair back to the host.
struct ErrorText {
    int32_t code;
    const char16_t* text;  // "%d" stands for the code
};

constexpr ErrorText kErrorTexts[] = {
    {0, u"[%d] NO_ERROR. Нет ошибок"},
    {-1, u"[%d] ERROR_INVALID_ARG. ОШИБКА: неверные параметры вызова"},
    {-2,
     u"[%d] ERROR_OPEN_PORT. ОШИБКА соединения или открытия порта. Возможно, были указаны "
     u"неверные настройки подключения"},
    {-3, u"[%d] ERROR_ZEL_NOT_CONNECTED. ОШИБКА: нет соединения с весами"},
    {-4, u"[%d] ERROR_READ_WRITE. ОШИБКА обмена данными с весами"},
    {-5, u"[%d] ERROR_OPEN_FILE. ОШИБКА открытия файла"},
    {-6, u"[%d] ERROR_FILE_FORMAT. ОШИБКА чтения файла: неправильный формат файла"},
    {-7, u"[%d] ERROR_FILE_DENIED. ОШИБКА: весы сообщили об ошибке обращения к файлу"},
    {-21, u"[%d] ERROR_UDP_OPEN_INTERFACE"},
    {-22, u"[%d] ERROR_UDP_NO_ANSWER"},
    {-31, u"[%d] ERROR_TCP_CANT_CONNECT"},
    {-32, u"[%d] ERROR_TCP_NETWORK_AFTER_CONNECT"},
    {-96, u"Проверьте IP-адрес и порт подключения к весам"},
    {-97, u"[%d] Неизвесный тип подключения"},
    {-98, u"[%d] Внутреняя ошибка копоненты"},
    {-99, u"[%d] ошибка инициализации"},
};

}  // namespace

// Replaces the first "%d" with the code, so -3 begins "[-3] ERROR_ZEL_NOT_CONNECTED"; the text of
// -96 has no placeholder and comes back as written. A code outside the table gives an empty
// string.
std::u16string T_TavrixLBSDrv::GetErrorText(int32_t code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code != code) continue;
        std::u16string text = entry.text;
        if (const size_t at = text.find(u"%d"); at != std::u16string::npos) {
            text.replace(at, 2, Decimal(code));
        }
        return text;
    }
    return {};
}

bool T_TavrixLBSDrv::DGetLastError(V8Variant* RetValue, V8Variant* Params, long) {
    // Built before HostMethod is entered, so the logged line shows the code and description that
    // earlier calls left.
    const std::u16string opening =
        u"GetLastError {" + GetErrorText(FnError) + u"\r" + FErrorDescription + u"}";
    return HostMethod(RetValue, opening, LogEnd::None, [&] {
        V8SetInt(RetValue, FnError);
        V8SetWString(&Params[0], FErrorDescription);
    });
}
