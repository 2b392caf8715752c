// Zel_DestroyDevice and its second name, the same function (the .def file does this on Windows).
#include "api/library.h"
#include "zel.h"

extern "C" {

ZEL_EXPORT void ZEL_API Zel_DestroyDevice(ZEL_DEVICE device) {
    DestroyDevice(device);
}

ZEL_EXPORT void ZEL_API Zel_DestoryDevice(ZEL_DEVICE device)
    __attribute__((alias("Zel_DestroyDevice")));

}  // extern "C"
