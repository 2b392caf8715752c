// Environment, files and the clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's value, or nullopt when it is not set.
std::optional<std::u16string> GetEnvironment(std::u16string_view name);

bool FileExists(const std::u16string& path);

// Appends `bytes` to the file, creating it if missing; false on any failure. No handle is kept.
bool AppendToFile(const std::u16string& path, std::string_view bytes);

// The directory separator: '\' on Windows, '/' elsewhere.
char16_t PathSeparator();

// Where user data goes when LOCALAPPDATA is not set: "C:" on Windows; $XDG_DATA_HOME, else
// ~/.local/share, elsewhere.
std::u16string FallbackDataDirectory();

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime LocalNow();

// The user locale's time separator (":" where the system has none to say).
std::u16string TimeSeparator();

// Whether the process is ending while a library's unload code runs. Windows: the system has
// already ended every other thread, wherever it was and whatever locks it held, so nothing may
// wait for them. Elsewhere false: the other threads still run while the process ends.
bool ProcessIsEnding();

}  // namespace platform
