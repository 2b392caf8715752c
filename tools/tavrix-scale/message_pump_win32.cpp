// A system window: the thread's message queue, which also delivers the messages that the
// library's threads send (progress, search answers) while this thread waits here.
#include <windows.h>

#include "message_window.h"

namespace tavrixscale {

void MessageWindow::Pump(uint32_t waitMs) {
    MsgWaitForMultipleObjectsEx(0, nullptr, waitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace tavrixscale
