// CTCPPort: a TCP client connection to one scale, for the file-transfer and status commands.
// Settings "CONNECT:<host>:<port>" with an optional ";SUBNET;<subnet>;<mask>" tail choosing the
// local address to connect from. After Open the socket is non-blocking with keep-alive on.
//
// Thread-safety: any thread may call any operation; each holds the port's recursive lock (of
// CPort) for its whole run, the blocking connect of Open and the wait of ReadFrom included.
#pragma once

#include <string>

#include "platform/sockets.h"
#include "transport/net_port.h"

class CTCPPort : public CNetPort {
  public:
    CTCPPort() = default;
    ~CTCPPort() override;

    int Open() override;
    int IOControl(const char* settings) override;
    // -1 not open; 0 nothing within the read timeout, or the peer closed; -2 socket error (the
    // port is closed then); otherwise the bytes held. With a validator the receives go on into
    // the buffer until it accepts, the buffer is full or the read timeout ends, since a frame
    // may reach a stream in pieces; without one a single receive.
    int ReadFrom(std::string& from, uint8_t* buffer, int size,
                 CALLBACK_CHECK_FUNC validator) override;
    // -1 not open or socket error (the port is closed then); 0 the socket would block; else the
    // bytes the socket took. `to` is not used.
    int WriteTo(const char* to, const uint8_t* buffer, int length) override;

  private:
    // After a failed receive or send: shutdown, close, one log entry.
    void Disconnect(const char* what, uint32_t error);

    // The `from` of every read, made once per destination rather than once per read.
    std::string m_DestinationText;
};
