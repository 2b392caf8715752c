/*
 * Checks loading a library by path, finding its exports, passing ownership between objects and
 * telling which directory a module lies in. Most tests load a small fixture library from the
 * build's binary directory and call its one known export, expecting 42. The current directory
 * belongs to the whole process, so the two tests that change it do so through a guard that changes
 * it back. A symbol's address is used only while the object that loaded its library is alive.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support.h"

using platform::SharedLibrary;

namespace {

using AnswerFunction = int (*)();

// A bare file name; BinDir() puts the directory in front, and one test uses the name alone on
// purpose.
const std::u16string kFixtureName = platform::FromUtf8(PLATFORM_FIXTURE_LIBRARY);

std::u16string FixtureLibrary() {
    return testsupport::BinDir() + kFixtureName;
}

// A missing export gives -1, which differs from the expected 42, so the check fails instead of
// calling through null. The cast is unchecked: the export must really take nothing and return int.
int CallAnswer(const SharedLibrary& library) {
    const auto answer = reinterpret_cast<AnswerFunction>(library.Symbol("FixtureAnswer"));
    return answer ? answer() : -1;
}

// A library that the system's own search would find by its bare name.
#ifdef _WIN32
constexpr char16_t kSystemLibrary[] = u"kernel32.dll";
#else
// Given a name without a slash, dlopen searches the system's directories and would find this one,
// so the test can tell whether a bare name reaches it unchanged.
constexpr char16_t kSystemLibrary[] = u"libc.so.6";
#endif

class CurrentDirectory {
  public:
    // The old directory is read in the initializer, before the body changes it.
    explicit CurrentDirectory(const std::u16string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(std::filesystem::path(dir));
    }
    ~CurrentDirectory() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

}  // namespace

TEST(SharedLibrary, LoadsAndBindsAnExport) {
    SharedLibrary library(FixtureLibrary());
    ASSERT_TRUE(library.Loaded()) << platform::ToUtf8(FixtureLibrary());
    EXPECT_EQ(CallAnswer(library), 42);
    EXPECT_EQ(library.Symbol("NoSuchExport"), nullptr);
    // A null name is answered like an unknown one, with null.
    EXPECT_EQ(library.Symbol(nullptr), nullptr);
}

TEST(SharedLibrary, WhatDoesNotLoad) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"not_a_library.bin", "just some bytes");
    const struct {
        const char* what;
        std::u16string path;
    } cases[] = {
        {"empty path", u""},
        {"missing file", dir.path() + u"missing_library"},
        {"not a library", dir.path() + u"not_a_library.bin"},
        {"a directory", dir.path()},
        {"a bare name is not searched for", kSystemLibrary},
    };
    for (const auto& c : cases) {
        SharedLibrary library(c.path);
        EXPECT_FALSE(library.Loaded()) << c.what;
        EXPECT_EQ(library.Symbol("FixtureAnswer"), nullptr) << c.what;
    }
    // An object that never had a path must answer just as one whose load failed.
    const SharedLibrary none;
    EXPECT_FALSE(none.Loaded());
    EXPECT_EQ(none.Symbol("FixtureAnswer"), nullptr);
}

TEST(SharedLibrary, BareNameIsTheFileInTheCurrentDirectory) {
    // The counterpart of the bare system name above: a bare name means a file in the current
    // directory, so it loads once that directory is the one holding the fixture.
    const CurrentDirectory inBin(testsupport::BinDir());
    SharedLibrary library(kFixtureName);
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(CallAnswer(library), 42);
}

TEST(SharedLibrary, UnicodePath) {
    testsupport::TempDir dir;
    const std::u16string copy = dir.path() + u"библиотека_" + kFixtureName;
    std::filesystem::copy_file(std::filesystem::path(FixtureLibrary()),
                               std::filesystem::path(copy));
    // Declared after the temporary directory, so the library is unloaded before the directory
    // goes; Windows does not delete a DLL while it is loaded.
    SharedLibrary library(copy);
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(CallAnswer(library), 42);
}

TEST(SharedLibrary, MovesOwnership) {
    SharedLibrary a(FixtureLibrary());
    ASSERT_TRUE(a.Loaded());
    SharedLibrary b(std::move(a));
    // The source must end up empty, or two objects would release one handle.
    EXPECT_FALSE(a.Loaded());
    ASSERT_TRUE(b.Loaded());
    SharedLibrary c;
    c = std::move(b);
    EXPECT_FALSE(b.Loaded());
    // Calling the export after two moves shows that the library stayed loaded throughout.
    EXPECT_EQ(CallAnswer(c), 42);
    c = SharedLibrary();
    EXPECT_FALSE(c.Loaded());
}

// The name the add-in loads is the one the build gives its scale library, per architecture: one
// DLLPath serves a 32-bit host (zel.dll) and a 64-bit one (zel64.dll) on one PC.
TEST(SharedLibrary, ZelFileNameIsTheBuiltLibraryOfThisArchitecture) {
    EXPECT_EQ(platform::ZelLibraryFileName(), platform::FromUtf8(ZEL_LIBRARY_FILE));
#ifdef _WIN32
    EXPECT_EQ(platform::ZelLibraryFileName(), sizeof(void*) == 8 ? u"zel64.dll" : u"zel.dll");
#else
    EXPECT_EQ(platform::ZelLibraryFileName(), u"libzel.so");
#endif
    const SharedLibrary zel(testsupport::BinDir() + platform::ZelLibraryFileName());
    ASSERT_TRUE(zel.Loaded());
    EXPECT_NE(zel.Symbol("Zel_CreateDevice"), nullptr);
}

namespace {
// Exists only for its address, which lies inside the test program itself.
void FunctionInThisProgram() {}
}  // namespace

TEST(ModuleDirectory, OfThisProgramAndOfALibrary) {
    const auto self =
        platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInThisProgram));
    // Whatever the program was started as, a change of directory must not change the answer.
    testsupport::TempDir dir;
    // Declared after the temporary directory, so the old current directory is back before that one
    // is removed.
    const CurrentDirectory elsewhere(dir.path());
    const auto again =
        platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInThisProgram));
    SharedLibrary library(FixtureLibrary());
    ASSERT_TRUE(library.Loaded());
    const auto lib = platform::ModuleDirectory(library.Symbol("FixtureAnswer"));
    const auto bin = testsupport::BinDir();
    // Drive letters and the like may come back in another case on Windows.
#ifdef _WIN32
    const auto fold = [](std::u16string s) {
        // Folds only ASCII capitals, 'C' (67) becoming 'c' (99); other letters must match exactly.
        for (auto& c : s) c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        return s;
    };
#else
    const auto fold = [](std::u16string s) { return s; };
#endif
    for (const auto& dir : {self, again, lib}) {
        EXPECT_EQ(platform::ToUtf8(fold(dir)), platform::ToUtf8(fold(bin)));
        // Stops the test on an empty string, since back() on one is undefined.
        ASSERT_FALSE(dir.empty());
        // The directory must end in a separator, so that a file name can be appended directly.
        EXPECT_EQ(dir.back(), platform::PathSeparator());
    }
    EXPECT_EQ(platform::ModuleDirectory(nullptr), u"");
}
