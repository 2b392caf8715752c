// The call lines v8host runs: `Method arg arg ...`, one call a line, in UTF-8.
//   s:text   UTF-16 text           a:text   8-bit text in the ANSI code page
//   i:12     int32                 d:1.5    double
//   b:true   bool (true/false)     -        empty
// A text is a bare word, a quoted form s:"two words" (escapes \" \\ \n \r \t), or s:@path for
// the contents of a UTF-8 file (a relative path is taken from `baseDir`). A line whose first
// non-blank character is '#' is a comment; blank lines are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "v8host_value.h"

namespace v8host {

struct ParsedLine {
    enum class Kind { Skip, Call, Error };
    Kind kind = Kind::Skip;
    std::string method;  // UTF-8, as written
    std::vector<Value> args;
    std::string error;  // Kind::Error: what is wrong, in UTF-8
};

ParsedLine ParseCallLine(std::string_view line, const std::filesystem::path& baseDir = {});

// Splits a script into lines (LF or CRLF), dropping a leading UTF-8 byte order mark.
std::vector<std::string> SplitLines(std::string_view text);

// The whole file's bytes; false if it cannot be read.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes);

}  // namespace v8host
