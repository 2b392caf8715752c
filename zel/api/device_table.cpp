#include "api/device_table.h"

ZEL_DEVICE CDeviceTable::Create() {
    const std::lock_guard guard(m_Lock);
    if (m_NextHandle == 0) return 0;  // the last handle has been given out
    const ZEL_DEVICE handle = m_NextHandle;
    auto device = std::make_shared<CScaleDevice>(handle, m_Created);
    m_Devices.emplace(handle, std::move(device));
    ++m_NextHandle;  // wraps to 0 after the last one
    return handle;
}

std::shared_ptr<CScaleDevice> CDeviceTable::Find(ZEL_DEVICE handle) const {
    const std::lock_guard guard(m_Lock);
    const auto it = m_Devices.find(handle);
    return it == m_Devices.end() ? nullptr : it->second;
}

std::shared_ptr<CScaleDevice> CDeviceTable::Remove(ZEL_DEVICE handle) {
    const std::lock_guard guard(m_Lock);
    const auto it = m_Devices.find(handle);
    if (it == m_Devices.end()) return nullptr;
    std::shared_ptr<CScaleDevice> device = std::move(it->second);
    m_Devices.erase(it);
    return device;
}

std::vector<std::shared_ptr<CScaleDevice>> CDeviceTable::RemoveAll() {
    const std::lock_guard guard(m_Lock);
    std::vector<std::shared_ptr<CScaleDevice>> devices;
    devices.reserve(m_Devices.size());
    // Handles grow with each device made, so their order is the order of making.
    for (auto& [handle, device] : m_Devices) devices.push_back(std::move(device));
    m_Devices.clear();
    return devices;
}
