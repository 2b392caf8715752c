// The library's own message windows: its dispatch call waits and runs the window's procedure.
#include "message_window.h"

namespace tavrixscale {

void MessageWindow::Pump(uint32_t waitMs) {
    functions_.dispatch(Handle(), waitMs);
}

}  // namespace tavrixscale
