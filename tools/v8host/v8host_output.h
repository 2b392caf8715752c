// What v8host prints: one JSON object per call on one line, and the human-readable description
// of an add-in. All output is UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "v8host_session.h"
#include "v8host_value.h"

namespace v8host {

// A JSON string literal, quotes included. A lone surrogate is kept as a \u escape.
std::string JsonQuote(std::u16string_view text);
// The same for UTF-8 text (invalid sequences become U+FFFD).
std::string JsonQuoteUtf8(std::string_view text);

// {"type":"wstr","value":"..."}, {"type":"int","value":12}, {"type":"empty"}, ...
// 8-bit text is converted from the ANSI code page; a blob is shown in hex.
std::string ValueJson(const Value& value);
std::string ErrorJson(const AddErrorRecord& error);

// {"method":..,"number":..,"ok":..,"ret":..,"params":[..],"errors":[..]} and "problems" when
// there are any; a call the host refused gives {"method":..,"error":..}.
std::string CallJson(std::string_view methodUtf8, const CallResult& result);
// {"line":N,"error":"..."} for a line that could not be read.
std::string LineErrorJson(std::size_t lineNumber, std::string_view errorUtf8);

// Class names, class, extension name, GetInfo, properties and the method table.
std::string DescribeText(HostSession& session);

}  // namespace v8host
