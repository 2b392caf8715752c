// A reader for the documents the add-in is handed nearly always: one element holding elements
// that have attributes and nothing else, such as a goods table
// (<Table><Record PLU="1" .../>...</Table>), selected by a path of two steps ("/Table/Record").
// It reads the UTF-16 text where it lies, without a tree: a table of 100,000 records costs no
// more per record than a table of ten, and memory beside the text is a few bytes per element.
//
// It answers only what it knows the full parser answers alike; for anything else (a comment,
// content, an unusual reference, a name beyond ASCII, any fault at all) it gives no answer and
// the full parser reads the text, so errors and their texts are always the parser's own.
#pragma once

#include <optional>
#include <string_view>

#include "platform/xml_document.h"

namespace platform::xml {

// Whether the selection holds a copy of the text or refers to the caller's, which must then
// outlive it.
enum class FlatText { kReferred, kCopied };

// The selection of `path` in `text` (without a byte-order mark), or nothing when this reader
// leaves the text to the full parser.
std::optional<XmlLazySelection> SelectFromFlatDocument(std::u16string_view text,
                                                       std::u16string_view path, FlatText keep);

}  // namespace platform::xml
