#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

namespace plat {
namespace {

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  // The XDG rules: an unset, empty or relative value means the default.
  if (v == nullptr || v[0] != '/') return {};
  return v;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// $xdgVar/ferrow/sub or ~/fallback/ferrow/sub, created with mode 0700.
std::string XdgFolder(const char* xdgVar, const char* fallback, const char* sub) {
  std::string base = EnvDir(xdgVar);
  if (base.empty()) {
    std::string home = HomeDir();
    if (home.empty()) return {};
    base = home + "/" + fallback;
  }
  std::string dir = WithSlash(base) + "ferrow/" + sub;
  if (!MakeDirs(dir, 0700)) return {};
  return WithSlash(dir);
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary names beside a target: "." + base + ".<12 hex digits>.tmp".
constexpr std::size_t kTempHexDigits = 12;
// The longest path the kernel takes, its NUL included.
constexpr std::size_t kPathMax = PATH_MAX;

bool IsTempNameOf(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != prefix.size() + kTempHexDigits + kSuffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  for (char c : name.substr(prefix.size(), kTempHexDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A temporary name beside any target: "." + base + "." + hex digits + ".tmp".
bool IsAnyTempName(std::string_view name) {
  constexpr std::size_t kTail = kTempHexDigits + 4;
  if (name.size() < 3 + kTail || name[0] != '.') return false;
  std::string_view prefix = name.substr(0, name.size() - kTail);
  return prefix.back() == '.' && IsTempNameOf(name, prefix);
}

// fd is still the file that path names.
bool IsFileAt(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool WrittenBefore(const struct stat& st, const timespec& when) {
  return st.st_mtim.tv_sec < when.tv_sec ||
         (st.st_mtim.tv_sec == when.tv_sec && st.st_mtim.tv_nsec < when.tv_nsec);
}

// A writer holds its temporary file locked until it is renamed; one nobody holds is what a
// killed save left behind. Without this every crash would leave one more file.
// An empty prefix takes the temporaries of every target; only files last written before
// `before` go.
void RemoveStaleTemps(const std::string& folder, const std::string& prefix,
                      timespec before = {std::numeric_limits<std::time_t>::max(), 0}) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (dirent* e = ::readdir(dir.get())) {
    if (prefix.empty() ? !IsAnyTempName(e->d_name) : !IsTempNameOf(e->d_name, prefix)) continue;
    std::string path = folder + "/" + e->d_name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        WrittenBefore(st, before) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && IsFileAt(fd, path))
      ::unlink(path.c_str());
    ::close(fd);
  }
}

void SyncFolder(const std::string& path) {
  int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

std::string HomeDir() {
  std::string home = EnvDir("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
      home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string PrivateTempDir() {
  std::string dir = XdgFolder("XDG_CACHE_HOME", ".cache", "tmp");
  if (dir.empty()) return dir;
  // The folder may have existed with looser rights; it holds copies of remote files. A link in
  // its place is not it: nothing is changed or written where that points.
  const std::string bare = dir.substr(0, dir.size() - 1);
  const int fd = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ours ? dir : std::string();
}

std::string UserDataDir() {
  return XdgFolder("XDG_DATA_HOME", ".local/share", "");
}

std::string UserConfigDir() {
  return XdgFolder("XDG_CONFIG_HOME", ".config", "");
}

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || DirExists(part)) continue;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return DirExists(path);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return true;
}

bool EditLineFile(const std::string& path,
                  const std::function<bool(std::vector<std::string>& lines)>& fn) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::flock(fd, LOCK_EX) == 0;
  std::string text;
  char buffer[8192];
  for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (ok && fn(lines)) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    ok = ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
  }
  ::close(fd);
  return ok;
}

void ReleaseCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // Clean pages go at once; dirty ones stay until written back, which this does not wait for.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

int OpenTempBeside(const std::string& target, mode_t mode, std::string* tempPath) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string folder = FolderOf(target);
  auto slash = target.rfind('/');
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  // Cut so that the temporary name stays within the 255 bytes a file name may have.
  std::string prefix = "." + base.substr(0, 200) + ".";
  const std::size_t longName = prefix.size() + kTempHexDigits + 4;
  // Where the target's path is near the limit, the long name would not fit although the
  // target does: then a name no longer than the target's own ("." and hex digits, ".tmp"
  // when there is room), which the clean-up never touches (it could be anyone's dot file).
  const bool shortForm = folder.size() + 1 + longName >= kPathMax;
  if (!shortForm) RemoveStaleTemps(folder, prefix);
  const std::size_t room = std::min<std::size_t>(base.size(), kTempHexDigits + 5);
  if (shortForm && room < 2) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%012llx",
                  static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    std::string name;
    if (!shortForm)
      name = prefix + hex + ".tmp";
    else if (room >= 6)
      name = "." + std::string(hex, room - 5) + ".tmp";
    else
      name = "." + std::string(hex, room - 1);
    name = folder + "/" + name;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    // Another save's clean-up may have taken the file between open and lock: use another.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno == EWOULDBLOCK : !IsFileAt(fd, name)) {
      ::close(fd);
      continue;
    }
    ::fchmod(fd, mode);  // not narrowed by the umask: the caller chose the mode
    *tempPath = name;
    return fd;
  }
  return -1;
}

namespace {

bool CommitTemp(int fd, const std::string& tempPath, const std::string& target, bool durable) {
  // Renamed before it is closed: closing drops the lock that keeps other saves' clean-up away.
  bool ok = !durable || ::fsync(fd) == 0;
  if (ok) ok = ::rename(tempPath.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tempPath.c_str());
  ::close(fd);  // after a good fsync a failed close loses nothing
  if (!ok) return false;
  if (durable) SyncFolder(target);
  return true;
}

}  // namespace

bool CommitTempFile(int fd, const std::string& tempPath, const std::string& target) {
  return CommitTemp(fd, tempPath, target, true);
}

void RemoveAbandonedTemps(const std::string& folder, const timespec& before) {
  RemoveStaleTemps(folder, {}, before);
}

void DiscardTempFile(int fd, const std::string& tempPath) {
  if (fd >= 0) ::close(fd);
  ::unlink(tempPath.c_str());
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool keepMode,
                     bool durable) {
  if (keepMode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  std::string temp;
  int fd = OpenTempBeside(path, mode, &temp);
  if (fd < 0) return false;
  if (!WriteAll(fd, data)) {
    DiscardTempFile(fd, temp);
    return false;
  }
  return CommitTemp(fd, temp, path, durable);
}

int OpenForAppend(const std::string& path, mode_t mode) {
  // O_NONBLOCK: a fifo planted at the name must not hold the writer.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool AppendToFile(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = OpenForAppend(path, mode);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data);
  return ::close(fd) == 0 && ok;
}

}  // namespace plat
