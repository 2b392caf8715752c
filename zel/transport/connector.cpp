/*
 * Guards one port for use by several threads. Apart from Destroy, an operation first lets pending
 * destroys through, then takes the recursive lock and forwards to the port, turning an exception
 * into its failure result. Two mutexes divide the work: m_Lock covers the port, m_DestroyLock just
 * the count of pending destroys.
 */
#include "transport/connector.h"

#include <cstring>

#include "transport/serial_port.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

namespace {

template <class Port>
std::unique_ptr<CPort> MakePort() {
    return std::make_unique<Port>();
}

struct PortType {
    const char* name;
    std::unique_ptr<CPort> (*make)();
};

// Compared in this order, letter case included.
constexpr PortType kPortTypes[] = {
    {"LAN:TCP", &MakePort<CTCPPort>},
    {"LAN:UDP", &MakePort<CUDPPort>},
    {"SERIAL", &MakePort<CSerialPort>},
};

}  // namespace

CConnector::~CConnector() {
    Destroy();
}

// Must be called before taking m_Lock: a caller waiting here with that lock would block the very
// Destroy it waits for, and neither would go on.
void CConnector::YieldToDestroy() const {
    std::unique_lock pending(m_DestroyLock);
    m_DestroyDone.wait(pending, [this] { return m_DestroysPending == 0; });
}

int CConnector::Create(const char* connectionType, const char* connectionSettings) {
    try {
        YieldToDestroy();
        // Held across Destroy too, so that no other thread sees the connector in between.
        std::lock_guard guard(m_Lock);
        Destroy();
        if (connectionType == nullptr) return 0;
        for (const PortType& type : kPortTypes) {
            if (std::strcmp(connectionType, type.name) != 0) continue;
            std::unique_ptr<CPort> port = type.make();
            if (port->IOControl(connectionSettings != nullptr ? connectionSettings : "") != 1) {
                return 0;
            }
            // Stored only once the settings were accepted; after a refusal the local port is
            // destroyed and the connector stays without one.
            m_Port = std::move(port);
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

void CConnector::SetTimeouts(uint32_t readInterval, uint32_t readTotal, uint32_t writeTotal) {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        if (!m_Port) return;
        PortTimeouts timeouts;
        timeouts.ReadIntervalTimeout = readInterval;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = readTotal;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = writeTotal;
        m_Port->SetTimeouts(timeouts);
    } catch (...) {
    }
}

int CConnector::Open() {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        return m_Port ? m_Port->Open() : -1;
    } catch (...) {
        return -1;
    }
}

int CConnector::Close() {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        return m_Port ? m_Port->Close() : -1;
    } catch (...) {
        return -1;
    }
}

int CConnector::ReadFrom(std::string& from, uint8_t* buffer, int size,
                         CALLBACK_CHECK_FUNC validator) {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        return m_Port ? m_Port->ReadFrom(from, buffer, size, validator) : -1;
    } catch (...) {
        return -1;
    }
}

int CConnector::WriteTo(const char* to, const uint8_t* buffer, int length) {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        return m_Port ? m_Port->WriteTo(to != nullptr ? to : "", buffer, length) : -1;
    } catch (...) {
        return -1;
    }
}

int CConnector::Destroy() {
    try {
        DestroyComing();
        // The inner try lets the count be lowered even when locking throws; left above 0, it would
        // make later operations wait for good.
        try {
            std::lock_guard guard(m_Lock);
            // Port destructors do not throw; the port is gone in any case.
            m_Port.reset();
        } catch (...) {
        }
        DestroyDone();
    } catch (...) {
    }
    return 1;
}

// A count and not a flag, since destroys may overlap: with two pending, the first to finish leaves
// 1 and waiting operations stay put until 0.
void CConnector::DestroyComing() {
    const std::lock_guard pending(m_DestroyLock);
    ++m_DestroysPending;
}

void CConnector::DestroyDone() {
    const std::lock_guard pending(m_DestroyLock);
    --m_DestroysPending;
    m_DestroyDone.notify_all();
}

// The thread that holds this may call Destroy, which does not wait for the count (it goes from 1
// to 2 and back). Another operation on the same connector from that thread would wait for a count
// that only its own guard can lower.
CConnector::DestroyAhead::DestroyAhead(CConnector& connector) : m_Connector(connector) {
    m_Connector.DestroyComing();
}

CConnector::DestroyAhead::~DestroyAhead() {
    try {
        m_Connector.DestroyDone();
    } catch (...) {
    }
}

// The answer is a snapshot: another thread may destroy or replace the port as soon as the lock is
// released.
bool CConnector::HasPort() const {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        return m_Port != nullptr;
    } catch (...) {
        return false;
    }
}

bool CConnector::IsOpen() const {
    try {
        YieldToDestroy();
        std::lock_guard guard(m_Lock);
        return m_Port && m_Port->IsOpen();
    } catch (...) {
        return false;
    }
}
