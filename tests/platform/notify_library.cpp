// A shared library with the platform layer linked in, as the add-in has it: its notify window
// must belong to this library, not to the program that loaded it.
#include <memory>

#include "platform/notify_window.h"

#ifdef _WIN32
#define NOTIFY_EXPORT __declspec(dllexport)
#else
#define NOTIFY_EXPORT __attribute__((visibility("default")))
#endif

namespace {
std::unique_ptr<platform::NotifyWindow> window;
int received = 0;
}  // namespace

extern "C" NOTIFY_EXPORT uintptr_t NotifyLibraryOpenWindow() {
    window = std::make_unique<platform::NotifyWindow>([](uint32_t m, uintptr_t w, intptr_t) {
        if (m != 1026) return false;
        received += static_cast<int>(w);
        return true;
    });
    return window->Handle();
}

extern "C" NOTIFY_EXPORT int NotifyLibraryReceived() {
    return received;
}

extern "C" NOTIFY_EXPORT void NotifyLibraryCloseWindow() {
    window.reset();
}
