// A goods table from a file, for upload: the host's XML (<Table><Record .../></Table>) or CSV
// whose header row names the same attributes. 8-bit text is UTF-8 when it reads as UTF-8 (or
// begins with its byte order mark), else the ANSI code page (Windows-1251 on Linux and on a
// Russian Windows); XML may also be UTF-16 with a byte order mark.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/xml_document.h"

namespace tavrixscale {

struct GoodsEntry {
    // Where it stands: the CSV line (from 1), or the Record's number for XML.
    size_t line = 0;
    // The Record as the add-in reads it (attributes only).
    platform::XmlElement record;
    // A CSV line that could not be read: why (UTF-8); the record is then empty.
    std::string error;
};

struct GoodsFile {
    enum class Format { Xml, Csv };
    Format format = Format::Xml;
    std::string encoding;  // "UTF-8", "UTF-16", "Windows-1251"
    std::vector<GoodsEntry> entries;
};

// Reads the file (path UTF-8). XML by the extension .xml or a first character '<', CSV
// otherwise. Throws Failure when the file cannot be read, the XML is not well-formed or a CSV
// file has no header row.
GoodsFile ReadGoodsFile(const std::string& path);

// Whether the bytes are well-formed UTF-8.
bool IsUtf8(const std::string& bytes);

}  // namespace tavrixscale
