// The exports of the library's own message windows, where the system has none to offer.
#include <type_traits>

#include "core/message_windows.h"
#include "zel.h"

static_assert(std::is_same_v<ZelWindowProc, MessageWindowProc>);

extern "C" {

ZEL_EXPORT uintptr_t Zel_CreateMessageWindow(ZelWindowProc proc, void* context) {
    return CMessageWindows::Instance().Create(proc, context);
}

ZEL_EXPORT void Zel_DestroyMessageWindow(uintptr_t window) {
    try {
        CMessageWindows::Instance().Destroy(window);
    } catch (...) {
    }
}

ZEL_EXPORT int32_t Zel_DispatchMessages(uintptr_t window, uint32_t waitMs) {
    try {
        return CMessageWindows::Instance().Dispatch(window, waitMs);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
