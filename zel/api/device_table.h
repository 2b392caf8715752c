// CDeviceTable: the devices that Zel_CreateDevice made and Zel_DestroyDevice has not yet
// destroyed, by handle, and the list of created devices that Zel_EnumCreated reports.
//
// Handles are numbers the table hands out, from 1 upwards: never 0 and never given twice while
// the library is loaded, so that a stale handle can never reach a freed or another device, and
// they fit 32 bits on every build.
//
// Thread-safety: every member may be called from any thread; the table's own lock guards the
// handles (the exports may come from any of the caller's threads, the unload code from yet
// another), and is never held while a device lock is waited for.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/scale_device.h"
#include "zel.h"

class CDeviceTable {
  public:
    CDeviceTable() = default;
    CDeviceTable(const CDeviceTable&) = delete;
    CDeviceTable& operator=(const CDeviceTable&) = delete;

    // A new device in the table; 0 when none could be made (or every handle has been used).
    ZEL_DEVICE Create();
    // The device of a handle in the table, or null.
    std::shared_ptr<CScaleDevice> Find(ZEL_DEVICE handle) const;
    // Removes the handle from the table: its device, or null when it was not there.
    std::shared_ptr<CScaleDevice> Remove(ZEL_DEVICE handle);
    // Empties the table: its devices in the order they were made.
    std::vector<std::shared_ptr<CScaleDevice>> RemoveAll();

    const CCreatedDevices& Created() const { return m_Created; }

  private:
    // Declared first: it outlives every device the table still holds.
    CCreatedDevices m_Created;
    mutable std::mutex m_Lock;
    std::map<ZEL_DEVICE, std::shared_ptr<CScaleDevice>> m_Devices;
    ZEL_DEVICE m_NextHandle = 1;
};
