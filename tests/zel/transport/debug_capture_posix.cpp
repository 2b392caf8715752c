/*
 * Points the standard error descriptor at a temporary file while the object lives, so stdio output
 * and direct writes both land there, and restores the saved descriptor at the end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "debug_capture.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace serialtest {

// Standard error goes to a file meanwhile.
struct DebugCapture::Impl {
    testsupport::TempDir dir;
    std::u16string file = dir.path() + u"stderr.txt";
    int saved = -1;
};

DebugCapture::DebugCapture() : impl_(std::make_unique<Impl>()) {
    testsupport::SetEnv(u"TAVRIX_DEBUG_OUTPUT", u"1");
    // Text still buffered belongs to the old standard error, so it goes out before the switch.
    std::fflush(stderr);
    impl_->saved = ::dup(STDERR_FILENO);
    const int fd = ::open(platform::ToUtf8(impl_->file).c_str(),
                          O_CREAT | O_WRONLY | O_TRUNC | O_APPEND, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

DebugCapture::~DebugCapture() {
    std::fflush(stderr);
    ::dup2(impl_->saved, STDERR_FILENO);
    ::close(impl_->saved);
    testsupport::SetEnv(u"TAVRIX_DEBUG_OUTPUT", std::nullopt);
}

std::string DebugCapture::Text() {
    return testsupport::ReadFileBytes(impl_->file);
}

}  // namespace serialtest
