/*
 * Keeps a device listed from its constructor until its first Destroy, which the destructor calls
 * too. Destroy works through a CDeviceCut, which breaks the port without the device lock, then
 * waits for that lock and holds it during the shutdown.
 */
#include "api/scale_device.h"

#include <algorithm>
#include <utility>

void CCreatedDevices::Add(CScaleDevice* device) {
    const std::lock_guard guard(m_Lock);
    m_Devices.push_back(device);
}

void CCreatedDevices::Remove(CScaleDevice* device) {
    const std::lock_guard guard(m_Lock);
    const auto it = std::find(m_Devices.begin(), m_Devices.end(), device);
    if (it != m_Devices.end()) m_Devices.erase(it);
}

size_t CCreatedDevices::Size() const {
    const std::lock_guard guard(m_Lock);
    return m_Devices.size();
}

CScaleDevice::CScaleDevice(ZEL_DEVICE handle, CCreatedDevices& created)
    : m_Handle(handle), m_Created(created) {
    m_Created.Add(this);
}

CScaleDevice::~CScaleDevice() {
    Destroy();
}

void CScaleDevice::Destroy() {
    if (m_Destroyed.load()) return;
    // Before the workers that wait in the queue: those run afterwards on a device without a
    // port and fail at their first exchange.
    const CDeviceCut cut(*this);
    // Threads that both passed the first check get here one by one; the exchange lets one
    // continue.
    if (m_Destroyed.exchange(true)) return;
    // Again, because a holder of the lock may have made a port after the cut.
    m_Connector.Destroy();
    m_Connected.store(false);
    m_Created.Remove(this);
}

void CScaleDevice::SignalConnected() {
    if (!m_Destroyed.load()) m_Connected.store(true);
}

void CScaleDevice::SetID(std::string userString, int32_t userParam) {
    m_UserString = std::move(userString);
    m_UserParam = userParam;
}

void CScaleDevice::SetConnection(std::string type, std::string settings) {
    m_ConnectionType = std::move(type);
    m_ConnectionSettings = std::move(settings);
}

CDeviceCut::CDeviceCut(CScaleDevice& device) : m_Device(device) {
    // A count, since cuts may overlap: of two, the first to finish leaves 1 and Cutting() stays
    // true.
    ++m_Device.m_Cutting;
    try {
        m_Device.m_Connector.Destroy();
        m_Device.m_Lock.LockFirst();
    } catch (...) {
        // A throwing constructor gets no destructor call, so the count is undone here.
        --m_Device.m_Cutting;
        throw;
    }
    --m_Device.m_Cutting;
}

CDeviceCut::~CDeviceCut() {
    m_Device.m_Lock.Unlock();
}
