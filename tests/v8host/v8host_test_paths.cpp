/*
 * Puts the file names given by the build's macros behind the directory of the test program.
 */
#include "v8host_test_paths.h"

#include "platform/unicode.h"
#include "test_support.h"

namespace v8host_test {

std::u16string FixturePath() {
    return testsupport::BinDir() + platform::FromUtf8(V8HOST_FIXTURE_FILE);
}

std::u16string ToolPath() {
    return testsupport::BinDir() + platform::FromUtf8(V8HOST_EXE_FILE);
}

}  // namespace v8host_test
