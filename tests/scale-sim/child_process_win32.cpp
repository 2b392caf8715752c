/*
 * Runs a program with CreateProcessW and exchanges lines with it over two anonymous pipes. Start
 * keeps the process handle and the parent's pipe ends in Impl, where the other methods find them.
 * ReadLine gathers output in a buffer that outlives the call, so a line cut off by a timeout is
 * completed by a later one. The destructor ends a child that still runs before it closes the
 * handles.
 */
#include <windows.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace simtest {

namespace {

std::wstring Quote(const std::string& arg) {
    const std::u16string word = testsupport::CommandLineWord(platform::FromUtf8(arg));
    // wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one to one.
    return std::wstring(word.begin(), word.end());
}

}  // namespace

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE input = nullptr;   // its standard input, our end
    HANDLE output = nullptr;  // its standard output, our end
    std::string pending;
    std::optional<int> status;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
    if (impl_->process) {
        // Wait(0) only asks whether the child has ended. The forced exit code 137 equals what the
        // POSIX code reports for SIGKILL, 128 + 9.
        if (!Wait(0)) {
            ::TerminateProcess(impl_->process, 137);
            ::WaitForSingleObject(impl_->process, 10000);
        }
        ::CloseHandle(impl_->process);
    }
    if (impl_->input) ::CloseHandle(impl_->input);
    if (impl_->output) ::CloseHandle(impl_->output);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    // TRUE makes both ends of each pipe inheritable at first, which the child's ends need to be to
    // reach it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        ::CloseHandle(inRead);
        ::CloseHandle(inWrite);
        return false;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    // The program is also the first word of the command line, as the child expects in argv[0].
    // CreateProcessW may write into this buffer, so it must be a modifiable string.
    std::wstring commandLine = Quote(program);
    for (const auto& a : args) commandLine += L" " + Quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const std::u16string app = platform::FromUtf8(program);
    const BOOL ok =
        ::CreateProcessW(reinterpret_cast<const wchar_t*>(app.c_str()), commandLine.data(), nullptr,
                         nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    // Stored even when the start failed, so that the destructor closes them.
    impl_->input = inWrite;
    impl_->output = outRead;
    if (!ok) return false;
    ::CloseHandle(pi.hThread);
    impl_->process = pi.hProcess;
    return true;
}

bool ChildProcess::WriteLine(const std::string& line) {
    if (!impl_->input) return false;
    const std::string text = line + "\n";
    DWORD written = 0;
    return ::WriteFile(impl_->input, text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

void ChildProcess::CloseInput() {
    if (impl_->input) ::CloseHandle(impl_->input);
    impl_->input = nullptr;
}

std::optional<std::string> ChildProcess::ReadLine(uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t eol = impl_->pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = impl_->pending.substr(0, eol);
            impl_->pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        DWORD available = 0;
        // An anonymous pipe has no waitable read with a timeout: look, then read what is there.
        if (!::PeekNamedPipe(impl_->output, nullptr, 0, nullptr, &available, nullptr)) {
            // Data still in the pipe is readable after the child has closed its end; the peek
            // fails only once that is used up.
            return std::nullopt;  // the output ended
        }
        if (available == 0) {
            // The deadline counts only while the pipe is empty, so a timeout of 0 still picks up
            // output that is already there.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char buffer[65536];
        DWORD n = 0;
        // Asking for no more than the peek found keeps ReadFile from blocking. With 70000 bytes
        // there, one round takes 65536 and a later one the other 4464.
        const DWORD want = available < sizeof buffer ? available : DWORD(sizeof buffer);
        if (!::ReadFile(impl_->output, buffer, want, &n, nullptr) || n == 0) return std::nullopt;
        impl_->pending.append(buffer, n);
    }
}

std::optional<int> ChildProcess::Wait(uint32_t ms) {
    if (impl_->status) return impl_->status;
    if (!impl_->process) return std::nullopt;
    if (::WaitForSingleObject(impl_->process, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process, &code)) return std::nullopt;
    // Codes above 0x7FFFFFFF turn negative: an access violation, 0xC0000005, is reported as
    // -1073741819.
    impl_->status = static_cast<int>(code);
    return impl_->status;
}

bool ChildProcess::Terminate() {
    // Windows has no request to end that a console program receives from another process
    // short of sharing its console.
    return false;
}

}  // namespace simtest
