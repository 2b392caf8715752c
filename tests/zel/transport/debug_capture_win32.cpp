#include <windows.h>

#include <mutex>

#include "debug_capture.h"

namespace serialtest {
namespace {

// DBG_PRINTEXCEPTION_WIDE_C, which newer systems raise first (with the 8-bit text as well).
constexpr DWORD kPrintWide = 0x4001000A;

std::mutex gLock;
std::string* gSink = nullptr;

// OutputDebugStringA raises an exception that carries the text; a debugger would take it, and
// without one it is offered to this process's vectored handlers first.
LONG CALLBACK TakeDebugText(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    const char* text = nullptr;
    size_t length = 0;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
        length = static_cast<size_t>(r->ExceptionInformation[0]);
        text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
    } else if (r->ExceptionCode == kPrintWide && r->NumberParameters >= 4) {
        length = static_cast<size_t>(r->ExceptionInformation[2]);
        text = reinterpret_cast<const char*>(r->ExceptionInformation[3]);
    } else {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (text != nullptr && length > 0) {
        std::lock_guard guard(gLock);
        // The length counts the terminating NUL.
        if (gSink) gSink->append(text, text[length - 1] == '\0' ? length - 1 : length);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

struct DebugCapture::Impl {
    std::string text;
    void* handler = nullptr;
};

DebugCapture::DebugCapture() : impl_(std::make_unique<Impl>()) {
    {
        std::lock_guard guard(gLock);
        gSink = &impl_->text;
    }
    impl_->handler = AddVectoredExceptionHandler(1, TakeDebugText);
}

DebugCapture::~DebugCapture() {
    if (impl_->handler) RemoveVectoredExceptionHandler(impl_->handler);
    std::lock_guard guard(gLock);
    gSink = nullptr;
}

std::string DebugCapture::Text() {
    std::lock_guard guard(gLock);
    return impl_->text;
}

}  // namespace serialtest
