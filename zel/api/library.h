// The state of the loaded library, owned by its lifetime object (library_main.cpp): built when
// the library loads, before any export can be called, and gone when it unloads.
//
// Thread-safety: the references may be taken on any thread while the library is loaded; each
// object states its own contract.
#pragma once

#include "api/device_table.h"
#include "core/threads.h"

CDeviceTable& DeviceTable();
CWorkerThreads& WorkerThreads();

// Zel_DestroyDevice (device_destroy_*.cpp names it per system): takes the device out of the
// table and destroys it; nothing for an unknown handle. Never throws.
void DestroyDevice(ZEL_DEVICE handle);
