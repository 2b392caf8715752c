/*
 * Directs the library's log to a file in a temporary directory for the life of the object, resets
 * the path with null at the end, and splits the file into entries at its time stamps.
 */
#include "log_capture.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/lib_log.h"
#include "platform/unicode.h"

namespace zeltest {

LogCapture::LogCapture() : file_(dir_.path() + u"zel.log") {
    EXPECT_EQ(SetLibLogPath(platform::ToUtf8(file_).c_str()), 1);
}

LogCapture::~LogCapture() {
    SetLibLogPath(nullptr);
}

std::vector<std::string> LogCapture::Entries() const {
    const std::string text = testsupport::ReadFileBytes(file_);
    static const std::regex stamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] )");
    std::vector<std::string> entries;
    std::sregex_iterator it(text.begin(), text.end(), stamp);
    const std::sregex_iterator end;
    if (it == end) {
        EXPECT_TRUE(text.empty()) << "an entry without a time stamp: " << text;
        return entries;
    }
    EXPECT_EQ(it->position(), 0) << "bytes before the first entry: " << text;
    while (it != end) {
        // An entry runs from the end of its stamp to the next stamp or the end of the file, so
        // dumps of several lines stay whole.
        const size_t from = static_cast<size_t>(it->position() + it->length());
        ++it;
        const size_t to = it == end ? text.size() : static_cast<size_t>(it->position());
        entries.push_back(text.substr(from, to - from));
    }
    return entries;
}

}  // namespace zeltest
