// The socket library is started when the scale library loads and given back when it unloads,
// so that every port of the library finds it ready.
#include "platform/sockets.h"

namespace {

const platform::net::SocketLibrary g_SocketLibrary;

}  // namespace
