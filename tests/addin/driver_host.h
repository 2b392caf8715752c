// A driver object in a host of its own, with the registry, the log directory and the scale
// library's directory prepared for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addin_paths.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "v8host_session.h"

// The registry value DLLPath as a test wants it: absent, a text, or a number.
struct DllPathSetting {
    enum class Kind { NoKey, Text, Number } kind = Kind::NoKey;
    std::u16string text;
    static DllPathSetting None() { return {}; }
    static DllPathSetting Text(std::u16string path) { return {Kind::Text, std::move(path)}; }
    static DllPathSetting Number() { return {Kind::Number, {}}; }
};

// The .reg text of the driver's key under one root ("HKEY_CURRENT_USER\Software" or
// "HKEY_LOCAL_MACHINE\SOFTWARE"): the key removed, then set as `setting` says.
inline std::string DllPathKey(const std::string& root, const DllPathSetting& setting) {
    const std::string key = root + "\\Kelvaro\\TavrixLBSDrvN8]\r\n";
    std::string reg = "[-" + key + "\r\n";
    if (setting.kind != DllPathSetting::Kind::NoKey) {
        reg += "[" + key;
        if (setting.kind == DllPathSetting::Kind::Number) {
            reg += "\"DLLPath\"=dword:00000001\r\n";
        } else {
            std::string escaped;
            for (char c : platform::ToUtf8(setting.text)) {
                if (c == '\\' || c == '"') escaped += '\\';
                escaped += c;
            }
            reg += "\"DLLPath\"=\"" + escaped + "\"\r\n";
        }
        reg += "\r\n";
    }
    return reg;
}

// Writes a .reg file that sets (or removes) the driver's key for the user and for the machine,
// followed by `moreKeys` (.reg text without the header line), and applies it.
inline void ApplyDllPath(const testsupport::TempDir& scratch, const DllPathSetting& setting,
                         const DllPathSetting& machine, const std::string& moreKeys = {}) {
    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n";
    reg += DllPathKey("HKEY_CURRENT_USER\\Software", setting);
    reg += DllPathKey("HKEY_LOCAL_MACHINE\\SOFTWARE", machine);
    reg += moreKeys;
    const std::u16string file = scratch.path() + u"driver.reg";
    testsupport::WriteFileBytes(file, reg);
    testsupport::ApplyRegistryFixture(file);
}

// The same, with no machine-wide value.
inline void ApplyDllPath(const testsupport::TempDir& scratch, const DllPathSetting& setting,
                         const std::string& moreKeys = {}) {
    ApplyDllPath(scratch, setting, DllPathSetting::None(), moreKeys);
}

inline std::u16string FixtureZelDir(const char16_t* variant) {
    const char16_t separator = platform::PathSeparator();
    return testsupport::BinDir() + u"fixtures" + separator + variant + separator;
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::ClearRegistry();
        // The default directory, and so the log, is a fresh folder of this test.
        testsupport::SetEnv(u"LOCALAPPDATA", WithoutSeparator(logs.path()));
        // No scale library unless a test names one.
        ApplyDllPath(scratch, DllPathSetting::Text(emptyZelDir.path()));
    }
    void TearDown() override {
        host.reset();
        testsupport::SetEnv(u"LOCALAPPDATA", std::nullopt);
        testsupport::ClearRegistry();
    }

    void Start(const std::u16string& className = u"T_TavrixLBSDrv") {
        host = std::make_unique<v8host::HostSession>(AddinPath());
        ASSERT_TRUE(host->Create(className)) << host->LastError();
    }

    v8host::CallResult Call(std::u16string_view method, std::vector<v8host::Value> args) {
        v8host::CallResult result = host->Call(method, std::move(args));
        EXPECT_TRUE(result.called) << result.hostError;
        EXPECT_TRUE(result.ok) << "the handler must return true to the host";
        EXPECT_TRUE(result.errors.empty());
        EXPECT_TRUE(result.problems.empty());
        return result;
    }
    v8host::CallResult Set(std::u16string_view name, v8host::Value value) {
        return Call(u"SetParameter", {v8host::Value::WStr(std::u16string(name)), value});
    }
    // Logging on, into the test's folder.
    void EnableLog() {
        Set(u"Debuge", v8host::Value::Bool(true));
        Set(u"LogFileName", v8host::Value::WStr(logs.path()));
    }

    std::u16string LogFile() const { return logs.path() + u"TavrixLBSDrvN8.log"; }
    // The messages of the log lines (stamps removed), converted to UTF-8 for comparison.
    std::vector<std::string> LogMessages(const std::u16string& file) const {
        std::vector<std::string> messages;
        const std::string bytes = testsupport::ReadFileBytes(file);
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find("\r\n", start);
            if (end == std::string::npos) end = bytes.size();
            const std::string line = bytes.substr(start, end - start);
            messages.push_back(platform::ToUtf8(platform::FromAnsi(line.substr(kStampLength))));
            start = end + 2;
        }
        return messages;
    }
    std::vector<std::string> LogMessages() const { return LogMessages(LogFile()); }

    static std::u16string WithoutSeparator(std::u16string path) {
        if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
        return path;
    }

    static constexpr size_t kStampLength = 23;  // "YYYYMMDD_HH:NN:SS.zzz: "
    testsupport::TempDir logs;
    testsupport::TempDir scratch;
    testsupport::TempDir emptyZelDir;
    std::unique_ptr<v8host::HostSession> host;
};
