// The add-in loaded as the host loads it, with the recording stand-in of the scale library as
// its zel: a registry file, a log folder and the stand-in's log, all under the build folder.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/unicode.h"
#include "v8host_session.h"

namespace fuzz {

// The folder for a harness's files: $TAVRIX_FUZZ_WORK, else the build's bin folder.
inline std::string WorkDir(const char* harness) {
    const char* work = std::getenv("TAVRIX_FUZZ_WORK");
    std::string dir = work != nullptr && *work ? work : std::string(TAVRIX_FUZZ_ZEL_DIR) + "..";
    dir += std::string("/") + harness + "-" + std::to_string(::getpid());
    std::string command = "mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return dir;
}

// Points the add-in at the stand-in and its files; call before the first session.
inline void PrepareAddinEnvironment(const std::string& dir) {
    const std::string reg = dir + "/registry.reg";
    std::ofstream(reg, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n"
        << "\"DLLPath\"=\"" << TAVRIX_FUZZ_ZEL_DIR << "\"\r\n";
    ::setenv("TAVRIX_REGISTRY", reg.c_str(), 1);
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("ZEL_FIXTURE_LOG", (dir + "/zel-calls.log").c_str(), 1);
}

inline std::string StandInLog() {
    return std::getenv("ZEL_FIXTURE_LOG");
}
inline void ClearStandInLog() {
    std::ofstream(StandInLog(), std::ios::binary | std::ios::trunc);
}
inline std::string ReadStandInLog() {
    std::ifstream file(StandInLog(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::unique_ptr<v8host::HostSession> StartAddin(const char* harness) {
    auto host = std::make_unique<v8host::HostSession>(platform::FromUtf8(TAVRIX_FUZZ_ADDIN));
    if (!host->Create(u"T_TavrixLBSDrv")) {
        std::fprintf(stderr, "%s: the add-in did not start: %s\n", harness,
                     host->LastError().c_str());
        std::abort();
    }
    return host;
}

}  // namespace fuzz
