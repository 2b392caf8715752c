// What the library does when it is loaded and unloaded.
#include <list>
#include <memory>

#include "api/library.h"
#include "core/lib_log.h"
#include "core/window_messages.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "protocol/discovery_common.h"

namespace {

// The application starts with the log off until a caller names a file. The log's state, the
// library's own windows and the registry of the discovery threads are made here, inside the
// lifetime object's construction, so that they outlive it: its unload code still writes to the
// first, reports to the second and stops the threads of the third.
struct LibraryStartUp {
    LibraryStartUp() {
        SetLibLogPath(nullptr);
        StartWindowMessages();
        CProtocolThreads::Instance();
    }
};

// Constructed when the library is loaded, destroyed when it is unloaded; its members in the
// order they must start, so that they end in the reverse: the socket library first and last.
//
// Thread-safety: built and destroyed by the system's loader on one thread; the objects it hands
// out state their own contracts.
class CLibraryLifetime {
  public:
    CLibraryLifetime() = default;
    ~CLibraryLifetime();
    CLibraryLifetime(const CLibraryLifetime&) = delete;
    CLibraryLifetime& operator=(const CLibraryLifetime&) = delete;

    CDeviceTable& Devices() { return *m_Devices; }
    CWorkerThreads& Workers() { return *m_Workers; }

  private:
    const platform::net::SocketLibrary m_SocketLibrary;
    const LibraryStartUp m_StartUp;
    std::unique_ptr<CWorkerThreads> m_Workers = std::make_unique<CWorkerThreads>();
    std::unique_ptr<CDeviceTable> m_Devices = std::make_unique<CDeviceTable>();
};

CLibraryLifetime::~CLibraryLifetime() {
    if (platform::ProcessIsEnding()) {
        // The system has ended the other threads wherever they were, holding whatever locks
        // they held: waiting for them or taking those locks would never end. The system
        // releases what is left.
        static_cast<void>(m_Workers.release());
        static_cast<void>(m_Devices.release());
        return;
    }
    try {
        // From here on the workers report nothing: the window's thread may be this one.
        m_Workers->Stop();
        std::vector<std::shared_ptr<CScaleDevice>> devices = m_Devices->RemoveAll();
        // The ports first, without the device locks, so that exchanges under way end at once:
        // all held off before the first is destroyed, so that each Destroy waits only for the
        // read under way on its own port, and those reads all end meanwhile.
        {
            std::list<CConnector::DestroyAhead> ahead;
            for (const auto& device : devices) ahead.emplace_back(device->Connector());
            for (const auto& device : devices) device->Connector().Destroy();
        }
        DestroyLibraryWindows();
        for (const auto& device : devices) device->Destroy();
        devices.clear();
        m_Workers->StopAndWait();
        StopDiscoveryThreads();
    } catch (...) {
        // Nothing can be reported from an unload; what could be ended has been.
    }
}

CLibraryLifetime g_Library;

}  // namespace

CDeviceTable& DeviceTable() {
    return g_Library.Devices();
}

CWorkerThreads& WorkerThreads() {
    return g_Library.Workers();
}
