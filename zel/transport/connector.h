// CConnector: the byte channel to one scale. It owns at most one port, made by Create from a
// connection type ("LAN:TCP", "LAN:UDP" or "SERIAL", compared exactly) and configured by the
// connection settings, and passes every operation to it.
//
// Thread-safety: any thread may call any operation. The connector's recursive lock is held
// across the whole port operation, so a ReadFrom waiting for its deadline holds off every other
// operation on this connector until it returns. Destroy is served first: while one waits for
// the lock, the other operations wait before they take it, so that an exchange that reads back
// to back cannot keep the port from being cut for longer than the one port operation under way.
// Lock order: device, connector, port. No exception leaves an operation.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/port.h"

class CConnector {
  public:
    CConnector() = default;
    ~CConnector();
    CConnector(const CConnector&) = delete;
    CConnector& operator=(const CConnector&) = delete;

    // Destroys the present port whatever follows, then makes the port of that type and hands
    // it the settings. 1 = made and accepted; 0 = no port (unknown type, settings refused, or
    // a failure while making it).
    int Create(const char* connectionType, const char* connectionSettings);
    // Sets the port's timeouts (the multipliers to 0); nothing without a port. A serial port
    // takes them at its next Open, the network ports at their next ReadFrom.
    void SetTimeouts(uint32_t readInterval, uint32_t readTotal, uint32_t writeTotal);
    // The port's results; -1 without a port or when the port failed unexpectedly.
    int Open();
    // The port stays, with its settings and timeouts, so that Open may follow.
    int Close();
    int ReadFrom(std::string& from, uint8_t* buffer, int size, CALLBACK_CHECK_FUNC validator);
    // A null `to` is taken as empty: the configured destination.
    int WriteTo(const char* to, const uint8_t* buffer, int length);
    // Deletes the port (which closes it). Always 1.
    int Destroy();

    // While one lives, the connector's operations wait before they take the lock, as they do
    // for a Destroy that waits: several connectors may then be destroyed one after the other,
    // the operations under way on all of them ending meanwhile, instead of one after the other.
    class DestroyAhead {
      public:
        explicit DestroyAhead(CConnector& connector);
        ~DestroyAhead();
        DestroyAhead(const DestroyAhead&) = delete;
        DestroyAhead& operator=(const DestroyAhead&) = delete;

      private:
        CConnector& m_Connector;
    };

    // Whether there is a port, and whether it is open.
    bool HasPort() const;
    bool IsOpen() const;

  private:
    // Before an operation takes the lock: waits while a Destroy is waiting for it or running.
    void YieldToDestroy() const;
    // A Destroy is coming, and then it has been done.
    void DestroyComing();
    void DestroyDone();

    std::unique_ptr<CPort> m_Port;
    mutable std::recursive_mutex m_Lock;
    // The Destroy calls under way, and their end; under m_DestroyLock.
    mutable std::mutex m_DestroyLock;
    mutable std::condition_variable m_DestroyDone;
    int m_DestroysPending = 0;
};
