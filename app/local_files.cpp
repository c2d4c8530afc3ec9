/*
 * Wraps the POSIX calls for local files and folders, converts between Unix and 1601-based times,
 * and splits paths of both Linux and Windows form. The queries and folder functions report failure
 * through their result, and the folder functions leave the reason in errno, so a caller must read
 * it before making another call. Only SetFileWriteTime turns a failure into a message for the
 * user, by way of ErrorBox.
 */
#include "app/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "ftp/session_host.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochGap = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

bool IsSep(char c) {
  return c == '/' || c == '\\';
}

void StripTrailing(std::string& s, bool backslashToo) {
  while (!s.empty() && (s.back() == '/' || (backslashToo && s.back() == '\\'))) s.pop_back();
}

}  // namespace

// Unix time 0 becomes 116444736000000000 ticks. Nanoseconds below a full tick are dropped, and a
// time before 1601 is clamped to 0 because the result is unsigned.
FILETIME64 FileTimeFromUnix(std::int64_t seconds, long nanoseconds) {
  std::int64_t ticks = (seconds + kEpochGap) * kTicksPerSecond + nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<FILETIME64>(ticks);
}

void UnixFromFileTime(FILETIME64 time, std::int64_t& seconds, long& nanoseconds) {
  std::int64_t ticks = static_cast<std::int64_t>(time);
  // Splitting before the epoch shift keeps the remainder from going negative: half a second before
  // 1970 gives -1 second and 500000000 nanoseconds, the form a timespec needs.
  seconds = ticks / kTicksPerSecond - kEpochGap;
  nanoseconds = static_cast<long>(ticks % kTicksPerSecond) * 100;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LocalEntry LocalEntryKind(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return LocalEntry::Missing;
  // Must be remembered here, because the stat call below overwrites st with the link's target.
  const bool link = S_ISLNK(st.st_mode);
  if (link && ::stat(path.c_str(), &st) != 0) return LocalEntry::BrokenLink;
  if (S_ISDIR(st.st_mode)) return link ? LocalEntry::LinkToFolder : LocalEntry::Folder;
  // A pipe or a device would block the read or never end.
  if (!S_ISREG(st.st_mode)) return LocalEntry::Special;
  return link ? LocalEntry::LinkToFile : LocalEntry::File;
}

bool EnsureDirectory(const std::string& path) {
  // The check comes first because CreateDirectoryTree counts an existing folder as a failure.
  return IsDirectory(path) || CreateDirectoryTree(path);
}

// Works from the deepest missing parent outwards: for "/a/b/c" with only "/a" present, the
// recursion makes "/a/b" and then this call makes "/a/b/c". A parent's failure is not tested,
// since the final mkdir then fails too and sets errno.
bool CreateDirectoryTree(const std::string& path) {
  std::string target = path;
  StripTrailing(target, false);
  if (target.empty()) {
    // Stripping empties both "" and "/"; the first names nothing, the second is a folder that
    // already exists.
    errno = path.empty() ? ENOENT : EEXIST;
    return false;
  }
  std::size_t cut = target.rfind('/');
  if (cut != std::string::npos && cut > 0) {
    std::string parent = target.substr(0, cut);
    if (!IsDirectory(parent)) CreateDirectoryTree(parent);
  }
  return ::mkdir(target.c_str(), 0777) == 0;
}

std::size_t ToBackslashes(std::string& path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path.size();
}

std::size_t ToSlashes(std::string& path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path.size();
}

bool GetFileTimeAndSize(const std::string& path, FILETIME64& time, std::uint64_t& size) {
  struct stat st {};
  // On failure neither output is written, so the caller's old values remain.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  time = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool SetFileWriteTime(ISessionHost& host, const std::string& path, FILETIME64 time) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    UnixFromFileTime(time, seconds, nanoseconds);
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    // The error is saved before close, which may change errno.
    if (::futimens(fd, times) != 0) error = errno;
    ::close(fd);
  }
  if (error != 0) {
    ErrorBox(host, "Error 0x%x setting file time for %s", static_cast<unsigned>(error),
             path.c_str());
    return false;
  }
  return true;
}

void ErrorBox(ISessionHost& host, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = plat::FormatV(format, args);
  va_end(args);
  host.MessageBox(text);
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  folder.clear();
  name.clear();
  if (!path.empty() && path[0] == '/') {
    std::size_t last = path.rfind('/');
    folder = path.substr(0, last);
    StripTrailing(folder, false);
    // For "/f.txt" the text before the last slash is empty, so the root is put back.
    if (folder.empty()) folder.assign(1, '/');  // not = "/": GCC 12 warns falsely there
    name = path.substr(last + 1);
    return;
  }

  std::string drive;
  std::string rest = path;
  // For "\\srv\share\dir\a.b" the separators are found at 5 and 11, so the drive is "\\srv\share"
  // and the rest "\dir\a.b". With nothing after the share, the whole path is the drive and the
  // name stays empty.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    std::size_t afterServer = path.find('\\', 2);
    std::size_t afterShare =
        afterServer == std::string::npos ? std::string::npos : path.find('\\', afterServer + 1);
    drive = path.substr(0, afterShare);
    rest = afterShare == std::string::npos ? std::string() : path.substr(afterShare);
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    drive = path.substr(0, 2);
    rest = path.substr(2);
  }

  std::size_t last = rest.find_last_of("\\/");
  std::string dir;
  if (last != std::string::npos) {
    dir = rest.substr(0, last + 1);
    name = rest.substr(last + 1);
  } else {
    name = rest;
  }
  // Has to be noted before the separators are stripped: in "\f.txt" the folder part is only "\"
  // and would look the same as no folder at all.
  bool rooted = !dir.empty() && IsSep(dir[0]);
  StripTrailing(dir, true);
  std::size_t lead = 0;
  while (lead < dir.size() && IsSep(dir[lead])) ++lead;
  dir.erase(0, lead);

  if (drive.empty()) {
    folder = dir.empty() && rooted ? std::string("\\") : (rooted ? "\\" + dir : dir);
  } else {
    folder = dir.empty() ? drive : drive + "\\" + dir;
  }
}
