#include "ftp/resume_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/files.h"

namespace {

// A 64-bit hash in hex; must agree with the %016llx in ResumeKey.
constexpr std::size_t kKeyDigits = 16;
// Five bytes long: the plain 5 in IsPartialName and RemoveOtherPartials is this length and must
// change with it.
constexpr const char* kSuffix = ".part";

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME." as a partial name of target begins; the name cut so the whole stays in 255 bytes.
std::string PrefixFor(const std::string& target) {
  // At most 1 + 200 + 1 bytes here, and 16 + 5 more for key and suffix: 223. The cut counts bytes,
  // not characters.
  return "." + BaseOf(target).substr(0, 200) + ".";
}

// Lower case only, as ResumeKey prints it; an empty text is not hex.
bool IsHex(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return !text.empty();
}

// A file nobody holds (a running download keeps its partial locked), removed.
bool RemoveUnheld(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The checks look at the opened file, not at the path again. The lock is tried last and without
  // waiting; it is still held during the unlink and goes with the close.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                  ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool removed = ok && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace

std::string ResumeKey(const RESUME_ORIGIN& origin) {
  // FNV-1a: stable across builds and runs, which std::hash is not.
  std::uint64_t h = 14695981039346656037ULL;
  // The separator after each part keeps host "ab" with user "c" from hashing like host "a" with
  // user "bc".
  auto add = [&h](const std::string& part) {
    for (unsigned char c : part) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    h ^= 0xff;  // a separator no text byte run can imitate
    h *= 1099511628211ULL;
  };
  // The order of the parts belongs to the key: another order, or one part more, and existing
  // partials are no longer found.
  add(origin.host);
  add(origin.user);
  add(origin.remotePath);
  add(std::to_string(origin.size));
  add(origin.time);
  char text[kKeyDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string PartialPathFor(const std::string& target, const std::string& key) {
  return FolderOf(target) + "/" + PrefixFor(target) + key + kSuffix;
}

bool IsPartialName(const std::string& name) {
  // 1 + 16 + 5 = 22, so the shortest name has 24 bytes: a dot, one byte of the target's name, then
  // this tail.
  const std::size_t tail = 1 + kKeyDigits + std::string(kSuffix).size();
  if (name.size() < 2 + tail || name[0] != '.') return false;
  if (name.compare(name.size() - 5, 5, kSuffix) != 0) return false;
  // In ".a.0123456789abcdef.part" (24 bytes) the key starts at 3 and the dot before it is at 2.
  const std::size_t keyAt = name.size() - 5 - kKeyDigits;
  return name[keyAt - 1] == '.' && IsHex(name.substr(keyAt, kKeyDigits));
}

void RemoveOtherPartials(const std::string& listFile, const std::string& target,
                         const std::string& keep) {
  // The list, not the folder, is searched: a folder may hold a great many files, the list
  // only what broke off. What goes, or is gone already, leaves the list too.
  struct stat listed {};
  if (::lstat(listFile.c_str(), &listed) != 0) return;  // nothing kept, nothing to make
  const std::string prefix = FolderOf(target) + "/" + PrefixFor(target);
  const std::size_t length = prefix.size() + kKeyDigits + 5;
  plat::EditLineFile(listFile, [&](std::vector<std::string>& lines) {
    const std::size_t before = lines.size();
    std::erase_if(lines, [&](const std::string& line) {
      if (line.size() != length || line.compare(0, prefix.size(), prefix) != 0 || line == keep ||
          !IsPartialName(BaseOf(line)))
        return false;
      struct stat st {};
      return RemoveUnheld(line) || (::lstat(line.c_str(), &st) != 0 && errno == ENOENT);
    });
    return lines.size() != before;
  });
}

std::string PartialListFile(const std::string& programDir) {
  return programDir + "Partials.lst";
}

void NotePartial(const std::string& listFile, const std::string& partialPath) {
  if (listFile.empty() || partialPath.find('\n') != std::string::npos) return;
  plat::EditLineFile(listFile, [&](std::vector<std::string>& lines) {
    if (std::find(lines.begin(), lines.end(), partialPath) != lines.end()) return false;
    lines.push_back(partialPath);
    return true;
  });
}

int RemoveOldPartials(const std::string& listFile, std::time_t maxAge) {
  struct stat listed {};
  if (::lstat(listFile.c_str(), &listed) != 0) return 0;
  int removed = 0;
  const std::time_t now = std::time(nullptr);
  plat::EditLineFile(listFile, [&](std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const std::string& line : lines) {
      // Only what has the partial form is ever touched: the list is a file anyone could edit.
      if (line.empty() || line[0] != '/' || !IsPartialName(BaseOf(line)) ||
          !seen.insert(line).second)
        continue;
      struct stat st {};
      if (::lstat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (now - st.st_mtime > maxAge && RemoveUnheld(line)) {
        ++removed;
        continue;
      }
      kept.push_back(line);
    }
    const bool changed = kept != lines;
    lines = std::move(kept);
    return changed;
  });
  return removed;
}
