// The Windows .reg text format, read as the registry of systems that have none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform::regfile {

struct Key {
    RegistryRoot root = RegistryRoot::CurrentUser;
    std::u16string path;                // below the root, as first written: u"Software\\Kelvaro\\X"
    std::vector<RegistryValue> values;  // in the order the file sets them
};

// What importing a .reg file into an empty registry leaves behind.
class Document {
  public:
    // `bytes` as stored: UTF-16LE with a byte order mark, or UTF-8 with or without one. Text
    // that is not a .reg file gives an empty document.
    static Document Parse(std::string_view bytes);

    // The key at `path` (compared without regard to case), or nullptr. A key that only exists
    // because a deeper key was written gives nullptr here; see Exists().
    const Key* Find(RegistryRoot root, std::u16string_view path) const;
    // The key was written, or a key below it was.
    bool Exists(RegistryRoot root, std::u16string_view path) const;

    const std::vector<Key>& Keys() const { return keys_; }

  private:
    std::vector<Key> keys_;  // in the order they first appear
};

}  // namespace platform::regfile
