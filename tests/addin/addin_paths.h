// Where the built add-ins are, as the tests load them.
#pragma once

#include <string>

#include "platform/unicode.h"
#include "test_support.h"

inline std::u16string AddinPath() {
    return testsupport::BinDir() + platform::FromUtf8(TAVRIX_ADDIN_FILE);
}
inline std::u16string ProbeAddinPath() {
    return testsupport::BinDir() + platform::FromUtf8(TAVRIX_PROBE_ADDIN_FILE);
}
