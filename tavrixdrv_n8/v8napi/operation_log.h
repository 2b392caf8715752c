// The add-in's operation log: one time-stamped line per call, appended to
// LogDir + separator + "TavrixLBSDrvN8.log" in the ANSI code page.
//
// Thread-safety: any thread. The directory is the process's, shared by every driver object, and
// a host such as the platform's server calls objects from threads of their own, so it is kept
// under a lock and handed out as a copy.
#pragma once

#include <string>
#include <string_view>

// The process-wide log directory; empty until the host's first SetParameter.
std::u16string LogDir();
void SetLogDir(std::u16string dir);
// Sets it only while it is empty.
void SetLogDirIfEmpty(std::u16string dir);

// Appends "YYYYMMDD_HH:NN:SS.zzz: " + message + CR LF when `enabled` and LogDir is set, making
// the folder when it is missing. Never fails towards the caller.
void WriteLog(bool enabled, std::u16string_view message) noexcept;

// The log file that WriteLog writes with the current LogDir (adding the final separator to it).
std::u16string LogFileName();
// Another file of that name in the log folder; empty while LogDir is not set.
std::u16string LogFolderFile(std::u16string_view fileName);
// Makes the log folder and the folders above it where they are missing (a fresh account's
// data folder may not exist yet); false when it cannot be made or LogDir is not set.
bool CreateLogDir() noexcept;
