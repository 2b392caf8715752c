// Zel_DestroyDevice; zel.def gives it its second name, Zel_DestoryDevice.
#include "api/library.h"
#include "zel.h"

extern "C" ZEL_EXPORT void ZEL_API Zel_DestroyDevice(ZEL_DEVICE device) {
    DestroyDevice(device);
}
