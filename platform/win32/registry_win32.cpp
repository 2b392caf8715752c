/*
 * Reads all values of one registry key into memory at once. RegistryKey::Open opens the key, sizes
 * its buffers from the key's own figures, and copies each value into the result; the system handle
 * is closed on return, so later changes in the registry do not show.
 */
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/registry.h"

namespace platform {
namespace {

class Key {
  public:
    Key() = default;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For one open call per object: a second would overwrite the first handle, which would then
    // never be closed.
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

}  // namespace

std::optional<RegistryKey> RegistryKey::Open(RegistryRoot root, std::u16string_view path) {
    const HKEY base = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // A copy, because a view need not end in the NUL that the system call expects.
    const std::u16string p(path);
    Key key;
    // KEY_WOW64_32KEY selects the 32-bit view, whatever the bitness of this program.
    if (RegOpenKeyExW(base, W(p), 0, KEY_READ | KEY_WOW64_32KEY, key.out()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD count = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryKey result;
    // The reported longest name leaves out its terminating NUL, hence the extra element.
    std::vector<wchar_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    for (DWORD i = 0;; ++i) {
        // Set anew on each turn, since the call replaces both capacities with the lengths it
        // wrote.
        DWORD nameLen = static_cast<DWORD>(name.size());
        DWORD dataLen = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key.get(), i, name.data(), &nameLen, nullptr, &type,
                                      data.data(), &dataLen);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            // A value grew since RegQueryInfoKeyW: make room and read the same index again.
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 256);
            // At index 0 this wraps round, and the loop's ++i brings it back to 0.
            --i;
            continue;
        }
        // Other errors end the list early but keep the values read so far.
        if (rc != ERROR_SUCCESS) break;
        RegistryValue value;
        value.name.assign(reinterpret_cast<const char16_t*>(name.data()), nameLen);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            value.kind = RegistryValue::Kind::Text;
            value.text.assign(reinterpret_cast<const char16_t*>(data.data()),
                              dataLen / sizeof(char16_t));
            // The stored data usually, but not always, ends in NUL.
            while (!value.text.empty() && value.text.back() == 0) value.text.pop_back();
        } else if (type == REG_DWORD && dataLen == sizeof(DWORD)) {
            value.kind = RegistryValue::Kind::Number;
            DWORD n = 0;
            memcpy(&n, data.data(), sizeof n);
            value.number = n;
        }
        // Values of other types are added too, with their name but no text or number set.
        result.values_.push_back(std::move(value));
    }
    return result;
}

}  // namespace platform
