/*
 * Starts child programs and sets up the state tests need on POSIX systems. The registry is a file
 * here, named by the environment variable TAVRIX_REGISTRY, so applying or clearing a fixture goes
 * through SetEnv, which turns UTF-16 into the UTF-8 the C library takes. SpawnAndWait hands the
 * child the environment as it is at that moment, so a fixture reaches a child only when applied
 * before the start.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/unicode.h"
#include "test_support.h"
#include "test_support_os.h"

extern char** environ;

namespace testsupport {

void ApplyRegistryFixture(const std::u16string& regFile) {
    // The registry layer reads this file afresh on every open.
    SetEnv(u"TAVRIX_REGISTRY", regFile);
}

// Both kinds of fixture are the same here: the setting is a variable of this process, and no
// stored key could outlast the run.
void ApplyVolatileRegistryFixture(const std::u16string& regFile) {
    ApplyRegistryFixture(regFile);
}

void ClearRegistry() {
    SetEnv(u"TAVRIX_REGISTRY", std::nullopt);
    // Lives until the program ends; emptied on every call, since tests write settings into it.
    static const auto config = std::make_unique<TempDir>();
    // With ec, opening the directory and removing entries report errors instead of throwing; a
    // directory that cannot be opened gives an empty loop.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(config->path(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
    SetEnv(u"XDG_CONFIG_HOME", config->path());
}

SpawnResult SpawnAndWait(const std::u16string& program, const std::vector<std::string>& args,
                         const std::u16string& inPath, const std::u16string& outPath,
                         const std::u16string& errPath, std::chrono::milliseconds limit) {
    SpawnResult result;
    const std::string path = platform::ToUtf8(program);
    const std::string in = inPath.empty() ? "/dev/null" : platform::ToUtf8(inPath);
    const std::string out = platform::ToUtf8(outPath);
    const std::string err = platform::ToUtf8(errPath);
    // The pointers borrow from path and args, which both outlive the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child, so the parent's own descriptors 0 to 2 stay as they are.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        result.failure = strerror(rc);
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, which leaves room to check the
    // deadline about every 5 ms.
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (done < 0) {
            result.failure = std::string("waitpid: ") + strerror(errno);
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; without it the child
            // would stay behind as a zombie.
            waitpid(pid, &wstatus, 0);
            result.failure = "did not end in time, killed";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.failure = "ended by signal " + std::to_string(WTERMSIG(wstatus));
    }
    return result;
}

bool RunningUnderWine() {
    return false;
}

// No value removes the variable, while an empty value leaves it set to an empty string.
void SetEnv(std::u16string_view name, std::optional<std::u16string_view> value) {
    const std::string n = platform::ToUtf8(name);
    if (value) {
        ::setenv(n.c_str(), platform::ToUtf8(*value).c_str(), 1);
    } else {
        ::unsetenv(n.c_str());
    }
}

}  // namespace testsupport
