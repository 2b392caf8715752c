// Letting a server bind its port again at once after a run, without letting another server
// take a port that is in use. POSIX refuses to bind a port that connections of an ended server
// still hold (in TIME_WAIT) unless SO_REUSEADDR is set, and SO_REUSEADDR there still refuses
// a second listener. On Windows such connections do not block the bind, and SO_REUSEADDR
// would let a second listener take the port, so nothing is set there.
#pragma once

#include "platform/sockets.h"

namespace platform::net {

// Call before Bind on a listening socket; false when the system refused the option.
bool AllowQuickRebind(Socket& listener);

}  // namespace platform::net
