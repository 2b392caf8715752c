/*
 * Closes the socket and reports its state and both endpoints under the port's lock, returning
 * endpoints as copies that stay usable afterwards.
 */
#include "transport/net_port.h"

int CNetPort::Close() {
    std::lock_guard guard(m_Lock);
    m_Socket.Close();
    return 1;
}

bool CNetPort::IsOpen() const {
    std::lock_guard guard(m_Lock);
    return m_Socket.IsValid();
}

platform::net::Ipv4Endpoint CNetPort::Destination() const {
    std::lock_guard guard(m_Lock);
    return m_Destination;
}

platform::net::Ipv4Endpoint CNetPort::Source() const {
    std::lock_guard guard(m_Lock);
    return m_Source;
}
