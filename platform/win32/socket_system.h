// The system's socket declarations, for the socket code shared by every OS
// (common/socket_address.h) and for this OS's own.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
