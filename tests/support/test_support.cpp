/*
 * Finds fixtures and built files, gives tests temporary directories and runs programs as child
 * processes. RunProgram ties the parts together: SpawnAndWait sends the child's output to files in
 * a TempDir, and ReadFileBytes reads them back after it ends. Directory paths carry a final
 * separator throughout, so a file name can be appended directly.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support_os.h"

namespace fs = std::filesystem;

namespace testsupport {
namespace {

std::u16string WithFinalSeparator(std::u16string path) {
    const char16_t sep = platform::PathSeparator();
    // An empty path becomes a lone separator; testing for it first also keeps back() off an empty
    // string.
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
        // The random number, the process-wide counter and the clock together keep names apart
        // between threads and between test programs running at once.
        const std::string name = "tavrix-test-" + std::to_string(random()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(stamp % 100000);
        const fs::path dir = base / name;
        std::error_code ec;
        // Returns false for a directory that already exists, so only one made here is ever used
        // and later removed.
        if (fs::create_directory(dir, ec)) {
            path_ = WithFinalSeparator(dir.u16string());
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps remove_all from throwing out of a destructor; what cannot be deleted is
    // left behind.
    fs::remove_all(fs::path(path_), ec);
}

ProgramOutcome RunProgram(const std::u16string& program, const std::vector<std::string>& args,
                          const TempDir& dir, const std::u16string& inPath,
                          const std::u16string& errPath) {
    const std::u16string outFile = dir.path() + u"program-out.txt";
    const std::u16string errFile = errPath.empty() ? dir.path() + u"program-err.txt" : errPath;
    // Not what an earlier run left, should this one not start.
    std::error_code ec;
    fs::remove(fs::path(outFile), ec);
    if (errPath.empty()) fs::remove(fs::path(errFile), ec);

    ProgramOutcome o;
    std::string failure;
    constexpr int kStarts = 5;
    for (int start = 1; start <= kStarts; ++start) {
        const SpawnResult r =
            SpawnAndWait(program, args, inPath, outFile, errFile, std::chrono::minutes(4));
        // Only a refused start is repeated. A program that did start is not run again, even if it
        // ended badly, and `failure` then tells how it ended.
        if (r.started) {
            o.status = r.status;
            failure = r.failure;
            break;
        }
        failure = "cannot run " + platform::ToUtf8(program) + " (" + r.failure + "), " +
                  std::to_string(start) + " tries";
        // Waits longer after each refusal: 200 ms, 400 ms and so on up to 1000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * start));
    }
    // Line ends as "\n", also where the system writes "\r\n".
    const auto withoutCarriageReturns = [](std::string text) {
        size_t at = 0;
        while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
        return text;
    };
    o.out = withoutCarriageReturns(ReadFileBytes(outFile));
    if (errPath.empty()) o.err = withoutCarriageReturns(ReadFileBytes(errFile));
    // Comes after the program's own error text. With `errPath` given, that file is not read back
    // and this note is all that `err` holds.
    if (!failure.empty()) o.err += "[" + failure + "]\n";
    std::string line;
    for (const char c : o.out) {
        if (c == '\n') {
            o.lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            // A lone "\r" stays in `out` but is left out of `lines`.
            line += c;
        }
    }
    // A last line without a line end counts too: "a\nb" gives two lines, "a\n" gives one.
    if (!line.empty()) o.lines.push_back(line);
    return o;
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
    // Closing writes out what is still buffered, so an error such as a full disk shows in the
    // check that follows.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << platform::ToUtf8(path);
}

}  // namespace testsupport
