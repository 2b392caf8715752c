/*
 * Runs a program with posix_spawn and exchanges lines with it over two pipes, one for its input
 * and one for its output. Start stores the pid and the parent's pipe ends in Impl, and the other
 * methods work on those. Output read beyond a line end waits there for the next ReadLine. Once
 * waitpid has reaped the child its status is kept, because a child can be reaped only once.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace simtest {

struct ChildProcess::Impl {
    pid_t pid = -1;
    int input = -1;   // its standard input, our end
    int output = -1;  // its standard output, our end
    std::string pending;
    std::optional<int> status;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
    // A stored status means the child is already reaped; otherwise it is killed and then waited
    // for, so that no zombie stays behind.
    if (impl_->pid > 0 && !impl_->status) {
        ::kill(impl_->pid, SIGKILL);
        Wait(10000);
    }
    if (impl_->input >= 0) ::close(impl_->input);
    if (impl_->output >= 0) ::close(impl_->output);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of the new program; the copies that dup2 makes at 0
    // and 1 lose the flag. If the child kept in[1], it would hold its own input open and see no
    // end of it after CloseInput.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc =
        ::posix_spawn(&impl_->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    impl_->input = in[1];
    impl_->output = out[0];
    // The pid is unspecified after a failed spawn; -1 makes Wait, Terminate and the destructor
    // leave it alone.
    if (rc != 0) impl_->pid = -1;
    // A child that ends early must not end the test with SIGPIPE on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    return rc == 0;
}

bool ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take only part of the text, so the rest is sent from where the last write
    // stopped.
    while (done < text.size()) {
        const ssize_t n = ::write(impl_->input, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void ChildProcess::CloseInput() {
    if (impl_->input >= 0) ::close(impl_->input);
    impl_->input = -1;
}

std::optional<std::string> ChildProcess::ReadLine(uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t eol = impl_->pending.find('\n');
        // With "a\r\nb" pending, this returns "a" and leaves "b" until its line end arrives.
        if (eol != std::string::npos) {
            std::string line = impl_->pending.substr(0, eol);
            impl_->pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Buffered lines were served above, so a timeout of 0 returns only what is already in
        // pending.
        if (left <= 0 || impl_->output < 0) return std::nullopt;
        pollfd p{impl_->output, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::read(impl_->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        impl_->pending.append(buffer, size_t(n));
    }
}

std::optional<int> ChildProcess::Wait(uint32_t ms) {
    if (impl_->status) return impl_->status;
    if (impl_->pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
        if (r == impl_->pid) {
            // An exit code of 3 gives 3; death by SIGKILL, signal 9, gives 137.
            impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return impl_->status;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::Terminate() {
    return impl_->pid > 0 && ::kill(impl_->pid, SIGTERM) == 0;
}

}  // namespace simtest
