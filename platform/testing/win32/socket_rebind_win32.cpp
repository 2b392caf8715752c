#include "platform_testing/socket_rebind.h"

namespace platform::net {

bool AllowQuickRebind(Socket&) {
    // A Windows listener binds despite connections in TIME_WAIT; SO_REUSEADDR would only let
    // others steal the port.
    return true;
}

}  // namespace platform::net
