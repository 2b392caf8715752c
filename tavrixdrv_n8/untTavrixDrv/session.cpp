// The session with one scale: Open, Close, DeviceTest and the scale library's completion
// messages.
#include <cstdio>
#include <string>

#include "TavrixDrv.h"
#include "decimal.h"
#include "platform/codepage.h"

// The connection itself comes with the scale library's devices; until then a loaded library
// gets a clear refusal, and a missing one the messages the host's scripts already know.
bool T_TavrixLBSDrv::DOpen(V8Variant* RetValue, V8Variant* Params, long) {
    Log(u"Open {");
    _GlobalPLULoad = 0;
    FnError = -99;
    if (!LibraryLoaded()) {
        FErrorDescription = u"Not loaded zel.dll";
        Log(u"  " + FErrorDescription);
    } else {
        FErrorDescription = u"Open: not available in this version of the driver";
        Log(FErrorDescription);
    }
    V8SetString(&Params[0], std::to_string(CurrentDevice));
    V8SetBool(RetValue, false);
    Log(u"}");
    return true;
}

bool T_TavrixLBSDrv::DClose(V8Variant* RetValue, V8Variant* Params, long) {
    Log(u"Close {DeviceID=" + V8GetWString(Params[0]));
    _GlobalPLULoad = 0;
    FnError = -99;
    FErrorDescription = LibraryLoaded() ? u"Close: not available in this version of the driver"
                                        : u"ERROR: Not loadedzel.dll";
    Log(FErrorDescription);
    V8SetBool(RetValue, false);
    Log(u"}");
    return true;
}

bool T_TavrixLBSDrv::DDeviceTest(V8Variant* RetValue, V8Variant* Params, long) {
    const bool debuge = FDebuge;
    FDebuge = true;
    Log(u"DeviceTest {");
    FnError = -99;
    FErrorDescription = LibraryLoaded()
                            ? u"DeviceTest: not available in this version of the driver"
                            : GetErrorText(FnError);
    V8SetWString(&Params[0], FErrorDescription);
    Log(FErrorDescription);
    V8SetBool(RetValue, false);
    Log(u"}");
    FDebuge = debuge;
    return true;
}

void T_TavrixLBSDrv::OnZelConnected(intptr_t result, uint32_t device) {
    if (!LibraryLoaded()) return;
    const ZelFunctions& zel = Zel().Functions();
    if (result == 1) {
        if (!Zel().HasIdentification()) return;
        const char* userString = zel.Zel_GetIDUserString(device);
        Log(u"Весы №" + Decimal(zel.Zel_GetIDUserParam(device)) + u" (" +
            platform::FromAnsi(userString ? userString : "") + u")");
        return;
    }
    Log(u"WM_ZEL_CONNECTED: " + Decimal(static_cast<int32_t>(result)));
    zel.Zel_DestroyDevice(device);
    CurrentDevice = 0;
}

void T_TavrixLBSDrv::OnZelResetFiles(intptr_t result, uint32_t device) {
    if (!LibraryLoaded()) return;
    if (result == 1) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "Mask: 0x%2.2X",
                      static_cast<unsigned>(Zel().Functions().Zel_GetLastFileMask(device)) & 0xFFu);
        Log(platform::FromAnsi(mask));
        return;
    }
    Log(u"WM_ZEL_RESETFILES: " + GetErrorText(static_cast<int32_t>(result)));
}
