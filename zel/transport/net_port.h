// CNetPort: what the TCP and UDP ports hold alike — the socket, the destination and source
// their settings name — and the operations that touch nothing else.
//
// Thread-safety: as CPort: each operation holds the port's recursive lock.
#pragma once

#include "platform/sockets.h"
#include "transport/port.h"

class CNetPort : public CPort {
  public:
    // Closes the socket; always 1. The settings stay, so that Open may follow.
    int Close() override;
    bool IsOpen() const override;

    // The stored settings (network byte order).
    platform::net::Ipv4Endpoint Destination() const;
    platform::net::Ipv4Endpoint Source() const;

  protected:
    platform::net::Socket m_Socket;
    platform::net::Ipv4Endpoint m_Destination;
    platform::net::Ipv4Endpoint m_Source;
};
