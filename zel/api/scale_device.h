// CScaleDevice: one scale connection of the library, named to callers by its handle. Its
// connector is made with no port; the connection texts set by Zel_Setup make the port at
// Zel_Connect. The device is connected exactly while its connected event is signalled.
//
// A device is shared: the device table holds it until Zel_DestroyDevice, and every worker
// started on it holds it until the worker ends, so that a worker never runs on freed memory.
// Destroy does what Zel_DestroyDevice does to the device; the object itself goes with its last
// holder.
//
// Thread-safety: the device lock (Lock()) serialises the operations: workers hold it for their
// whole run; Setup, the last file mask, Zel_SendPLU, the port-making step of Zel_Connect and
// Destroy take it. The connector has its own lock (taken for each exchange), so the port may be
// destroyed without the device lock, to end a running exchange. The connected event, the
// destroyed flag and Cutting() may be used from any thread. The texts and the user parameter are
// set and read by one of the caller's threads at a time (the caller's rule, zel.h).
// Lock order: device lock, connector lock, port lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/device_lock.h"
#include "transport/connector.h"
#include "zel.h"

class CScaleDevice;

// The list of created devices: every device made and not yet destroyed, in the order they were
// made.
//
// Thread-safety: any thread; its own lock guards the list, also while ForEach runs.
class CCreatedDevices {
  public:
    void Add(CScaleDevice* device);
    void Remove(CScaleDevice* device);
    // Under the list's lock: `visit` for each device in list order, then `then`.
    template <class Visit, class Then>
    void ForEach(Visit&& visit, Then&& then) const {
        const std::lock_guard guard(m_Lock);
        for (CScaleDevice* device : m_Devices) visit(*device);
        then();
    }
    size_t Size() const;

  private:
    mutable std::mutex m_Lock;
    std::vector<CScaleDevice*> m_Devices;
};

class CScaleDevice {
  public:
    // Appends itself to the list, which must outlive the device's destruction (Destroy).
    CScaleDevice(ZEL_DEVICE handle, CCreatedDevices& created);
    // Destroy, if that has not been done.
    ~CScaleDevice();
    CScaleDevice(const CScaleDevice&) = delete;
    CScaleDevice& operator=(const CScaleDevice&) = delete;

    ZEL_DEVICE Handle() const { return m_Handle; }
    CDeviceLock& Lock() { return m_Lock; }
    CConnector& Connector() { return m_Connector; }

    // The port is cut first, so that a worker still running fails at its next exchange and
    // ends; then, under the device lock: the connected event is reset and closed, the device
    // leaves the list of created devices. Once is enough; later calls do nothing.
    void Destroy();
    bool Destroyed() const { return m_Destroyed.load(); }

    // Whether Destroy or Zel_Connect is cutting the port and waiting for the running worker:
    // that worker then reports no progress (the waiting thread may be the one whose window
    // would have to handle it).
    bool Cutting() const { return m_Cutting.load() > 0; }

    bool IsConnected() const { return m_Connected.load(); }
    // Under the device lock; ignored once the device is destroyed: its event is closed.
    void SignalConnected();
    void ResetConnected() { m_Connected.store(false); }

    // Under the device lock.
    int32_t LastFileMask() const { return m_LastFileMask; }
    void SetLastFileMask(int32_t mask) { m_LastFileMask = mask; }

    // Valid until the next change of that text or the device's end.
    const std::string& UserString() const { return m_UserString; }
    int32_t UserParam() const { return m_UserParam; }
    void SetID(std::string userString, int32_t userParam);
    const std::string& ConnectionType() const { return m_ConnectionType; }
    const std::string& ConnectionSettings() const { return m_ConnectionSettings; }
    // Under the device lock.
    void SetConnection(std::string type, std::string settings);

  private:
    friend class CDeviceCut;

    const ZEL_DEVICE m_Handle;
    CCreatedDevices& m_Created;
    CDeviceLock m_Lock;
    CConnector m_Connector;
    std::string m_ConnectionType;
    std::string m_ConnectionSettings;
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Destroyed{false};
    std::atomic<int> m_Cutting{0};
    int32_t m_LastFileMask = -1;
    std::string m_UserString;
    int32_t m_UserParam = 0;
};

// Cuts a device's port without its lock, so that the running worker ends at its next exchange,
// then holds the device lock before every queued worker (which then runs on the cut port and
// fails there). Cutting() holds from the start until the lock is taken.
//
// Thread-safety: a scope of one thread.
class CDeviceCut {
  public:
    explicit CDeviceCut(CScaleDevice& device);
    ~CDeviceCut();
    CDeviceCut(const CDeviceCut&) = delete;
    CDeviceCut& operator=(const CDeviceCut&) = delete;

  private:
    CScaleDevice& m_Device;
};
