#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/text.h"

namespace plat {
namespace {

// Key paths compare without case and without trailing backslashes.
std::string_view TrimKey(std::string_view key) {
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  return key;
}

bool SameKey(std::string_view a, std::string_view b) {
  return EqualsNoCase(TrimKey(a), TrimKey(b));
}

// True when child lies below parent ("A\B\C" below "A\B").
bool IsBelow(std::string_view child, std::string_view parent) {
  child = TrimKey(child);
  parent = TrimKey(parent);
  if (parent.empty()) return true;
  return child.size() > parent.size() && child[parent.size()] == '\\' &&
         EqualsNoCase(child.substr(0, parent.size()), parent);
}

// Without blanks around it, nor the carriage returns of Windows line ends.
std::string_view TrimSpace(std::string_view s) {
  s = TrimBlanks(s);
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A line ending with a backslash goes on in the next one (hex values written by regedit).
bool ContinuesLine(std::string_view line) {
  return TrimSpace(line).ends_with('\\');
}

// Reads a quoted text starting at s[pos] == '"'; pos ends behind the closing quote.
bool ReadQuoted(std::string_view s, std::size_t& pos, std::string* out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  std::string text;
  std::size_t i = pos + 1;
  for (;;) {
    std::size_t stop = s.find_first_of("\\\"", i);
    if (stop == std::string_view::npos) return false;
    text.append(s.substr(i, stop - i));
    if (s[stop] == '"') {
      pos = stop + 1;
      *out = std::move(text);
      return true;
    }
    if (stop + 1 >= s.size()) return false;  // a lone backslash before the end of the line
    char n = s[stop + 1];
    switch (n) {
      case '\\':
        text += '\\';
        break;
      case '"':
        text += '"';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      default:  // not an escape of ours: keep it as written
        text += '\\';
        text += n;
    }
    i = stop + 2;
  }
}

std::string Quote(std::string_view s) {
  std::string q = "\"";
  q.reserve(s.size() + 2);
  for (;;) {
    std::size_t stop = s.find_first_of("\\\"\n\r");
    q.append(s.substr(0, stop));
    if (stop == std::string_view::npos) break;
    switch (s[stop]) {
      case '\\':
        q += "\\\\";
        break;
      case '"':
        q += "\\\"";
        break;
      case '\n':
        q += "\\n";
        break;
      default:
        q += "\\r";
        break;
    }
    s.remove_prefix(stop + 1);
  }
  q += '"';
  return q;
}

// "NAME"="data"; false for anything else (dword:, hex:, "@", garbage).
bool ParseValueLine(std::string_view line, RegValue* out) {
  line = TrimSpace(line);
  std::size_t pos = 0;
  RegValue v;
  if (!ReadQuoted(line, pos, &v.name)) return false;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (!ReadQuoted(line, pos, &v.data)) return false;
  if (!TrimSpace(line.substr(pos)).empty()) return false;
  *out = std::move(v);
  return true;
}

bool IsBlank(std::string_view s) {
  return TrimSpace(s).empty();
}

std::string EnvFolder() {
  const char* dir = std::getenv("FERROW_REGISTRY_DIR");
  return dir != nullptr ? std::string(dir) : std::string();
}

// The per-user configuration folder, without making it.
std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/ferrow";
  std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/.config/ferrow";
}

constexpr const char* kMachineFolder = "/etc/ferrow";

// Keeps the folder of a registry file locked while the file is read, changed and written, so
// two processes saving at once do not lose each other's values. A lock that stays taken (a
// process stopped in the middle of a save) is waited for two seconds at most.
class FolderLock {
 public:
  explicit FolderLock(const std::string& file) {
    auto slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

const char* RegistryRootName(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// ---------------------------------------------------------------------------------------------
// RegistryFile

void RegistryFile::Parse(std::string_view text, std::string_view rootName) {
  rootName_ = std::string(rootName);
  preamble_.clear();
  sections_.clear();

  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // Kept with a carriage return it may have, so that kept lines are written back unchanged.
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }

  eol_ = !lines.empty() && lines[0].ends_with('\r') ? "\r\n" : "\n";
  std::size_t i = 0;
  if (i < lines.size()) {
    std::string_view first = TrimSpace(lines[0]);
    if (first == "REGEDIT4" || first.starts_with("Windows Registry Editor")) ++i;
  }

  Section* current = nullptr;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view trimmed = TrimSpace(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
      Section sec;
      sec.header = std::string(line);
      std::string_view root = inner.substr(0, inner.find('\\'));
      if (!inner.starts_with('-') && EqualsNoCase(root, rootName_)) {
        sec.visible = true;
        sec.key = std::string(root.size() < inner.size() ? inner.substr(root.size() + 1) : "");
      }
      // A key written twice is one key: later lines join the first section.
      current = sec.visible ? Find(sec.key) : nullptr;
      if (current == nullptr) {
        sections_.push_back(std::move(sec));
        current = &sections_.back();
      }
      continue;
    }
    Line entry;
    if (current != nullptr && current->visible && ParseValueLine(line, &entry.value)) {
      entry.isValue = true;
      bool replaced = false;
      for (Line& l : current->lines) {
        if (l.isValue && EqualsNoCase(l.value.name, entry.value.name)) {
          l.value.data = entry.value.data;
          replaced = true;
          break;
        }
      }
      if (!replaced) current->lines.push_back(std::move(entry));
      continue;
    }
    // Kept as written, with its continuation lines.
    entry.raw = std::string(line);
    while (ContinuesLine(lines[i]) && i + 1 < lines.size()) {
      entry.raw += '\n';
      entry.raw += lines[++i];
    }
    if (current != nullptr)
      current->lines.push_back(std::move(entry));
    else
      preamble_.push_back(std::move(entry.raw));
  }
}

std::string RegistryFile::Text() const {
  // Kept lines go out byte for byte (with a carriage return they had); lines written anew
  // take the line end of the file.
  std::string out = "REGEDIT4" + eol_;
  bool lastBlank = false;
  // A kept line ending with a backslash (a continuation cut off at the end of the file) would
  // swallow whatever follows it; an empty line ends the continuation first.
  bool dangling = false;
  auto emit = [&](const std::string& line, bool kept) {
    if (dangling) out += eol_;
    out += line;
    out += kept ? "\n" : eol_;
    lastBlank = TrimSpace(line).empty();
    dangling = kept && ContinuesLine(line.substr(line.rfind('\n') + 1));
  };
  for (const std::string& line : preamble_) emit(line, true);
  for (const Section& sec : sections_) {
    // A new key gets a blank line before it, as regedit writes them.
    if (sec.added && !lastBlank && !dangling) out += eol_;
    emit(sec.header, true);
    for (const Line& line : sec.lines) {
      if (line.isValue)
        emit(Quote(line.value.name) + "=" + Quote(line.value.data), false);
      else
        emit(line.raw, true);
    }
  }
  return out;
}

RegistryFile::Section* RegistryFile::Find(std::string_view key) {
  for (Section& sec : sections_)
    if (sec.visible && SameKey(sec.key, key)) return &sec;
  return nullptr;
}

const RegistryFile::Section* RegistryFile::Find(std::string_view key) const {
  return const_cast<RegistryFile*>(this)->Find(key);
}

bool RegistryFile::HasKey(std::string_view key) const {
  if (TrimKey(key).empty()) return true;  // the root itself
  for (const Section& sec : sections_)
    if (sec.visible && (SameKey(sec.key, key) || IsBelow(sec.key, key))) return true;
  return false;
}

bool RegistryFile::Values(std::string_view key, std::vector<RegValue>* out) const {
  if (!HasKey(key)) return false;
  out->clear();
  if (const Section* sec = Find(key))
    for (const Line& line : sec->lines)
      if (line.isValue) out->push_back(line.value);
  return true;
}

bool RegistryFile::Get(std::string_view key, std::string_view name, std::string* out) const {
  const Section* sec = Find(key);
  if (sec == nullptr) return false;
  for (const Line& line : sec->lines) {
    if (line.isValue && EqualsNoCase(line.value.name, name)) {
      *out = line.value.data;
      return true;
    }
  }
  return false;
}

bool RegistryFile::Set(std::string_view key, std::string_view name, std::string_view data) {
  if (!HasKey(key)) return false;
  if (Find(key) == nullptr) AddKey(key);  // a parent that only its subkeys' sections imply
  Section* sec = Find(key);
  for (Line& line : sec->lines) {
    if (line.isValue && EqualsNoCase(line.value.name, name)) {
      line.value.data = std::string(data);
      return true;
    }
  }
  // After the last non-blank line, so the blank line before the next section stays.
  auto at = sec->lines.end();
  while (at != sec->lines.begin() && !(at - 1)->isValue && IsBlank((at - 1)->raw)) --at;
  Line line;
  line.isValue = true;
  line.value = {std::string(name), std::string(data)};
  sec->lines.insert(at, std::move(line));
  return true;
}

bool RegistryFile::Remove(std::string_view key, std::string_view name) {
  Section* sec = Find(key);
  if (sec == nullptr) return false;
  for (auto it = sec->lines.begin(); it != sec->lines.end(); ++it) {
    if (it->isValue && EqualsNoCase(it->value.name, name)) {
      sec->lines.erase(it);
      return true;
    }
  }
  return false;
}

bool RegistryFile::AddKey(std::string_view key) {
  key = TrimKey(key);
  if (key.empty() || Find(key) != nullptr) return true;
  Section sec;
  sec.key = std::string(key);
  sec.header = "[" + rootName_ + "\\" + sec.key + "]" + (eol_ == "\r\n" ? "\r" : "");
  sec.visible = true;
  sec.added = true;
  sections_.push_back(std::move(sec));
  return true;
}

bool RegistryFile::RemoveKey(std::string_view key) {
  bool removed = false;
  for (auto it = sections_.begin(); it != sections_.end();) {
    if (it->visible && SameKey(it->key, key)) {
      it = sections_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

// ---------------------------------------------------------------------------------------------
// Registry

Registry::Registry() = default;

void Registry::SetFolder(const std::string& folder) {
  folder_ = folder;
}

std::string Registry::FilePath(RegistryRoot root) const {
  const char* name = root == RegistryRoot::CurrentUser ? "user.reg" : "system.reg";
  std::string folder = !folder_.empty() ? folder_ : EnvFolder();
  if (!folder.empty()) return folder + "/" + name;
  if (root == RegistryRoot::LocalMachine) {
    // Setup of a system-wide installation writes /etc/ferrow; a per-user installation keeps
    // its machine values beside user.reg.
    std::string machine = std::string(kMachineFolder) + "/" + name;
    struct stat st {};
    if (::stat(machine.c_str(), &st) == 0) return machine;
  }
  std::string config = ConfigFolder();
  return config.empty() ? std::string() : config + "/" + name;
}

bool Registry::Load(RegistryRoot root, RegistryFile* file, int* error) const {
  std::string text;
  std::string path = FilePath(root);
  errno = 0;
  bool read = !path.empty() && ReadWholeFile(path, &text);
  if (!read && error != nullptr) *error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  file->Parse(read ? std::string_view(text) : std::string_view(), RegistryRootName(root));
  return read;
}

bool Registry::Save(RegistryRoot root, const RegistryFile& file, int* error) const {
  std::string path = FilePath(root);
  if (path.empty()) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  // The user file holds passwords: private after every save, whatever it was made with. The
  // machine file holds none and keeps the mode setup gave it.
  const bool user = root == RegistryRoot::CurrentUser;
  errno = 0;
  if (WriteFileAtomic(path, file.Text(), user ? 0600 : 0644, !user)) return true;
  if (error != nullptr) *error = errno != 0 ? errno : EIO;
  return false;
}

std::string Registry::Problem(RegistryRoot root, std::string_view key,
                              std::string_view name) const {
  const std::string path = FilePath(root);
  if (path.empty()) return "no folder for the registry files is known";
  std::string text;
  errno = 0;
  if (!ReadWholeFile(path, &text)) {
    if (errno == ENOENT || errno == ENOTDIR) return path + " does not exist";
    return path + " cannot be read: " + std::strerror(errno != 0 ? errno : EIO);
  }
  if (TrimSpace(text).empty()) return path + " is empty";
  RegistryFile file;
  file.Parse(text, RegistryRootName(root));
  const std::string fullKey = std::string(RegistryRootName(root)) + "\\" + std::string(key);
  if (!file.HasKey(key)) {
    // A file with neither the first line nor a key of this root is no registry file at all.
    std::string_view first = TrimSpace(std::string_view(text).substr(0, text.find('\n')));
    const bool looksLikeOne = first == "REGEDIT4" || first.starts_with("Windows Registry Editor") ||
                              text.find("[HKEY_") != std::string::npos;
    if (!looksLikeOne) return path + " is not a registry file (no REGEDIT4 line, no key)";
    return path + " has no key " + fullKey;
  }
  std::string value;
  if (!file.Get(key, name, &value))
    return path + " has no \"" + std::string(name) + "\" value in " + fullKey;
  return {};
}

bool Registry::KeyExists(RegistryRoot root, std::string_view key) const {
  RegistryFile file;
  return Load(root, &file) && file.HasKey(key);
}

bool Registry::EnumValues(RegistryRoot root, std::string_view key,
                          std::vector<RegValue>* out) const {
  RegistryFile file;
  return Load(root, &file) && file.Values(key, out);
}

bool Registry::GetValue(RegistryRoot root, std::string_view key, std::string_view name,
                        std::string* out) const {
  RegistryFile file;
  return Load(root, &file) && file.Get(key, name, out);
}

bool Registry::SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                        std::string_view data) {
  return SetValues(root, key, {RegValue{std::string(name), std::string(data)}});
}

bool Registry::SetValues(RegistryRoot root, std::string_view key,
                         const std::vector<RegValue>& values, int* error) {
  FolderLock lock(FilePath(root));
  RegistryFile file;
  int failure = 0;
  bool ok = Load(root, &file, &failure) && file.HasKey(key);
  if (ok) {
    for (const RegValue& v : values) file.Set(key, v.name, v.data);
    ok = Save(root, file, &failure);
  }
  if (!ok && error != nullptr) *error = failure;
  return ok;
}

bool Registry::DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
  FolderLock lock(FilePath(root));
  RegistryFile file;
  if (!Load(root, &file) || !file.Remove(key, name)) return false;
  return Save(root, file);
}

bool Registry::CreateKey(RegistryRoot root, std::string_view key) {
  std::string path = FilePath(root);
  if (path.empty() || !MakeDirs(path.substr(0, path.rfind('/')), 0700)) return false;
  FolderLock lock(path);
  RegistryFile file;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!Load(root, &file) && exists) return false;  // never clobber a file we cannot read
  std::string before = file.Text();
  file.AddKey(key);
  if (exists && file.Text() == before) return true;
  return Save(root, file);
}

bool Registry::DeleteKey(RegistryRoot root, std::string_view key) {
  FolderLock lock(FilePath(root));
  RegistryFile file;
  if (!Load(root, &file) || !file.RemoveKey(key)) return false;
  return Save(root, file);
}

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace plat
