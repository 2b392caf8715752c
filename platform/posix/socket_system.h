// The system's socket declarations, for the socket code shared by every OS
// (common/socket_address.h) and for this OS's own.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
