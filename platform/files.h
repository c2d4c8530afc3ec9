// File and folder helpers: private per-user folders and saves that a crash cannot half-write.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Per-user folders, created (mode 0700) when missing; each result ends with '/'. An empty
// result means the folder could not be made.
// $XDG_CACHE_HOME/ferrow/tmp/ or ~/.cache/ferrow/tmp/: the private temporary folder.
std::string PrivateTempDir();
// $XDG_DATA_HOME/ferrow/ or ~/.local/share/ferrow/: profiles and the lumbrel cache.
std::string UserDataDir();
// $XDG_CONFIG_HOME/ferrow/ or ~/.config/ferrow/: user.reg.
std::string UserConfigDir();
// The home folder ($HOME, else the password database), without a trailing '/'.
std::string HomeDir();

// Makes path and its missing parents with mode (existing folders are left as they are).
bool MakeDirs(const std::string& path, mode_t mode = 0700);
bool FileExists(const std::string& path);  // a regular file (or a link to one)
bool DirExists(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string* out);
// A small record of one path a line, kept by several writers (threads, processes): read under
// an exclusive lock (the file made 0600 when missing, never through a link), handed to fn,
// and written back in place when fn says it changed the lines. A last line without its line
// feed (a write cut short) is no line. False when it cannot be opened, read or written.
bool EditLineFile(const std::string& path,
                  const std::function<bool(std::vector<std::string>& lines)>& fn);

// Every file Ferrow writes in its own folders is made by it, never written through a link that
// is there already: whole files through a fresh temporary beside them, appends refusing a link.
//
// Replaces path with data: a temporary file beside it (O_EXCL, O_NOFOLLOW, a random name), then
// renamed over path, so a link at path is replaced and what it names stays as it was. durable:
// the file and its folder synced first. A new file gets mode; an existing regular file keeps its
// own mode when keepMode is set.
bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                     bool keepMode = true, bool durable = true);
// Opens path for writing at its end (made with mode when missing): -1 when path is a link or not
// a regular file of this user. AppendToFile writes data there in one write.
int OpenForAppend(const std::string& path, mode_t mode = 0600);
bool AppendToFile(const std::string& path, std::string_view data, mode_t mode = 0600);

// The pieces of WriteFileAtomic, for writers that stream (downloads): a new file beside target
// (same folder, random name, O_EXCL and O_NOFOLLOW, mode), then either committed over target or
// discarded. OpenTempBeside returns the descriptor or -1; a target whose path is near the length
// limit gets a temporary name no longer than its own. CommitTempFile syncs, closes and renames it;
// DiscardTempFile closes and removes it. Both take ownership of fd.
int OpenTempBeside(const std::string& target, mode_t mode, std::string* tempPath);
bool CommitTempFile(int fd, const std::string& tempPath, const std::string& target);
void DiscardTempFile(int fd, const std::string& tempPath);
// Drops what the page cache holds of a regular file that is about to be replaced by a copy
// written beside it: its memory is then at hand for the copy instead of fresh pages.
void ReleaseCachedPages(const std::string& path);
// Removes from folder what killed writers left: temporary names of any target, this user's,
// held by no running writer, last written before `before`.
void RemoveAbandonedTemps(const std::string& folder, const timespec& before);

}  // namespace plat
