#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/system.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace testsupport {
namespace {

std::u16string WithFinalSeparator(std::u16string path) {
    const char16_t sep = platform::PathSeparator();
    if (path.empty() || path.back() != sep) path += sep;
    return path;
}

}  // namespace

std::u16string FixturePath(std::u16string_view relative) {
    std::u16string path = WithFinalSeparator(platform::FromUtf8(TAVRIX_FIXTURE_DIR));
    for (char16_t c : relative) path += c == u'/' ? platform::PathSeparator() : c;
    return path;
}

std::u16string BinDir() {
    return WithFinalSeparator(platform::FromUtf8(TAVRIX_BIN_DIR));
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::string name = "tavrix-test-" + std::to_string(random()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(stamp % 100000);
        const fs::path dir = base / name;
        std::error_code ec;
        if (fs::create_directory(dir, ec)) {
            path_ = WithFinalSeparator(dir.u16string());
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(fs::path(path_), ec);
}

std::string ReadFileBytes(const std::u16string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::u16string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

void WriteFileBytes(const std::u16string& path, std::string_view bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << platform::ToUtf8(path);
}

}  // namespace testsupport
