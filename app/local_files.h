// Small helpers for local paths, folders and file times, shared by the drop upload, the folder
// transfers and the batch mode. Local paths use '/'; SplitPath also understands the Windows
// forms that list files of the OEM product carry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/format.h"

class ISessionHost;

// A file time: 100-nanosecond intervals since 1601-01-01 UTC, as the OEM product records it.
using FILETIME64 = std::uint64_t;
FILETIME64 FileTimeFromUnix(std::int64_t seconds, long nanoseconds);
// Seconds and nanoseconds since 1970 of a file time (times before 1970 give negative seconds).
void UnixFromFileTime(FILETIME64 time, std::int64_t& seconds, long& nanoseconds);

// True when the path names an existing file or folder (links followed).
bool FileExists(const std::string& path);
// True when the path exists and is a folder (links followed).
bool IsDirectory(const std::string& path);
// What a folder entry is, its link (if it is one) looked through once.
enum class LocalEntry { Missing, File, Folder, LinkToFile, LinkToFolder, BrokenLink, Special };
LocalEntry LocalEntryKind(const std::string& path);
// IsDirectory, or else CreateDirectoryTree. On failure errno tells why.
bool EnsureDirectory(const std::string& path);
// Creates the folder and every missing parent; false when the last creation failed (also when
// the folder already existed). On failure errno tells why.
bool CreateDirectoryTree(const std::string& path);

// Every '/' and '\' becomes '\' (or '/'); the result is the length.
std::size_t ToBackslashes(std::string& path);
std::size_t ToSlashes(std::string& path);

// False when nothing exists at the path; else its last-write time and its size.
bool GetFileTimeAndSize(const std::string& path, FILETIME64& time, std::uint64_t& size);
// Sets the last-write time only; on failure shows "Error 0x%x setting file time for %s".
bool SetFileWriteTime(ISessionHost& host, const std::string& path, FILETIME64 time);

// printf-style text in a message box with OK.
void ErrorBox(ISessionHost& host, const char* format, ...) __attribute__((format(printf, 2, 3)));
using plat::FormatText;

// Splits a path into its folder (no trailing separator) and its file name.
//   C:\DATA\SUB\file.txt -> C:\DATA\SUB + file.txt     C:\file.txt -> C: + file.txt
//   \\srv\share\dir\a.b  -> \\srv\share\dir + a.b       a.b         -> "" + a.b
//   /srv/c/DATA/f.txt    -> /srv/c/DATA + f.txt         /f.txt      -> / + f.txt
// A path that starts with '/' is a Linux path: only '/' separates (a '\' is part of a name).
// Otherwise '\' and '/' both separate, a leading letter and colon is a drive, and a leading
// "\\server\share" is a network drive.
void SplitPath(const std::string& path, std::string& folder, std::string& name);
