// CUDPPort: datagrams with one scale ("TO:<host>:<port>") or with every scale of the subnet
// through 255.255.255.255 ("BROADCAST:<port>"), for discovery, polling and terminal
// configuration. An optional "SUBNET" tail chooses the local address to send from. After Open
// the socket is bound (to every adapter when no address was chosen) and non-blocking.
//
// Thread-safety: any thread may call any operation; each holds the port's recursive lock (of
// CPort) for its whole run, the wait of ReadFrom included.
#pragma once

#include <string>

#include "platform/sockets.h"
#include "transport/net_port.h"

class CUDPPort : public CNetPort {
  public:
    CUDPPort() = default;
    ~CUDPPort() override;

    int Open() override;
    int IOControl(const char* settings) override;
    // One datagram per read (the validator is not called): -1 not open; 0 nothing within the
    // read timeout; -2 socket error (the port is closed then); otherwise its length. `from`
    // names its sender.
    int ReadFrom(std::string& from, uint8_t* buffer, int size,
                 CALLBACK_CHECK_FUNC validator) override;
    // One datagram to the dotted address `to` (on the configured port), or to the configured
    // destination when `to` is empty. Results as CTCPPort::WriteTo.
    int WriteTo(const char* to, const uint8_t* buffer, int length) override;

    // 1 in broadcast mode, else 0; also the SO_BROADCAST value.
    int32_t Broadcast() const;

  private:
    // After a failed receive or send: close, one log entry.
    void Disconnect(const char* what, uint32_t error);

    int32_t m_Broadcast = 0;
};
