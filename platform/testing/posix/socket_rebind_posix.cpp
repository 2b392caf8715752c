/*
 * Passes the request to the socket and returns its answer unchanged.
 */
#include "platform_testing/socket_rebind.h"

namespace platform::net {

bool AllowQuickRebind(Socket& listener) {
    return listener.SetReuseAddress(true);
}

}  // namespace platform::net
