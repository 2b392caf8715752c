// The add-in's resource strings.
#pragma once

#include <cstdint>

#include "version.h"

namespace Resource {

inline constexpr char16_t Version[] = u"" TAVRIX_VERSION;
inline constexpr char16_t DisplayName[] = u"ВЕЛЬТОРН: Весы с печатью этикеток Tavrix LBS";
inline constexpr char16_t Description[] =
    u"Драйвер для подключения к системе «1С:Предприятие» весов с печатью этикеток Tavrix серии "
    u"LBS";
inline constexpr char16_t EquipmentType[] = u"ВесыСПечатьюЭтикеток";
inline constexpr char16_t DownloadAddress[] = u"https://tavrix-lbs.example/download/tavrixdrv_n8";
// The registry sub-key under HKEY_CURRENT_USER, and for the machine-wide DLLPath under
// HKEY_LOCAL_MACHINE; the settings key is it + "\" + ExtensionName.
inline constexpr char16_t RegistrySubKey[] = u"Software\\Kelvaro";
// Also the name of the operation log file.
inline constexpr char16_t ExtensionName[] = u"TavrixLBSDrvN8";
inline constexpr char16_t ClassName[] = u"T_TavrixLBSDrv";
// The class of the current equipment interface, and the revision it speaks.
inline constexpr char16_t CurrentClassName[] = u"T_TavrixLBSDrv4";
inline constexpr int32_t CurrentInterfaceRevision = 4005;

}  // namespace Resource
