#include "listing/mlsd.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <utility>

#include "ftp/server_features.h"
#include "listing/names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Half a year, as ls counts it: older times show the year instead of the time of day.
constexpr long long kHalfYear = 31556952 / 2;

using plat::EqualsNoCase;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

struct Facts {
  std::string_view type, size, modify, perm, mode, owner, group, uid, gid;
  bool typeGiven = false;
  bool wellFormed = true;  // every fact is "key=value"
};

constexpr std::pair<std::string_view, std::string_view Facts::*> kFacts[] = {
    {"type", &Facts::type},        {"size", &Facts::size},      {"modify", &Facts::modify},
    {"perm", &Facts::perm},        {"unix.mode", &Facts::mode}, {"unix.owner", &Facts::owner},
    {"unix.group", &Facts::group}, {"unix.uid", &Facts::uid},   {"unix.gid", &Facts::gid},
};

// "key=value;key=value;": keys without letter case; a fact without '=' says nothing.
Facts ReadFacts(std::string_view text) {
  Facts f;
  while (!text.empty()) {
    const auto semi = text.find(';');
    const std::string_view fact = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    if (fact.empty()) continue;
    const auto eq = fact.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      f.wellFormed = false;
      continue;
    }
    const std::string_view key = fact.substr(0, eq);
    for (const auto& [name, field] : kFacts)
      if (EqualsNoCase(key, name)) f.*field = fact.substr(eq + 1);
    f.typeGiven = f.typeGiven || EqualsNoCase(key, "type");
  }
  return f;
}

// "0644", "644", "0o644" (Python's form) or "04755": the permission bits, or nullopt.
std::optional<unsigned> ModeBits(std::string_view text) {
  if (StartsWith(text, "0o")) text.remove_prefix(2);
  if (text.empty() || text.size() > 7) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  return value & 07777;
}

// The owner's rights that the "perm" fact grants; nobody else's are known.
unsigned ModeFromPerm(std::string_view perm, bool folder) {
  auto has = [&](std::string_view letters) {
    for (char c : perm)
      for (char l : letters)
        if ((c | 0x20) == l) return true;
    return false;
  };
  unsigned mode = 0;
  if (has(folder ? "l" : "r")) mode |= 0400;
  if (has(folder ? "cmp" : "wa")) mode |= 0200;
  if (folder && has("e")) mode |= 0100;
  return mode;
}

// A byte count that fits the sizes the program does arithmetic with; anything else is none.
bool IsSizeText(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return text.size() < 19 || text <= "9223372036854775807";
}

enum class Kind { File, Folder, Link, None };

// type=OS.unix=slink:/target (and "symlink"): the target may be missing.
Kind KindOf(const Facts& f, std::string_view& target) {
  if (!f.typeGiven || EqualsNoCase(f.type, "file")) return Kind::File;
  if (EqualsNoCase(f.type, "dir")) return Kind::Folder;
  for (std::string_view link : {"OS.unix=slink", "OS.unix=symlink"}) {
    if (!StartsWith(f.type, link)) continue;
    std::string_view rest = f.type.substr(link.size());
    if (rest.empty()) return Kind::Link;
    if (rest.front() != ':') continue;
    target = rest.substr(1);
    return Kind::Link;
  }
  return Kind::None;  // cdir, pdir, devices, types nobody defined
}

// Whether the line starts with a facts part ("fact=value;... name"); a line without one is a
// piece of something else, such as the rest of a name that held a line feed.
bool HasFacts(std::string_view line) {
  const auto blank = line.find(' ');
  return blank != std::string_view::npos && blank > 0 &&
         ReadFacts(line.substr(0, blank)).wellFormed;
}

// The file's bytes in one read.
bool ReadWhole(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  data.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(data.data(), size)) || size == 0;
}

}  // namespace

std::string PermissionText(char type, unsigned mode) {
  std::string text(10, '-');
  text[0] = type;
  static constexpr char kLetters[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) text[1 + i] = kLetters[i % 3];
  auto special = [&](unsigned bit, int at, char set) {
    if (!(mode & bit)) return;
    text[at] = text[at] == 'x' ? set : static_cast<char>(set - 'a' + 'A');
  };
  special(04000, 3, 's');
  special(02000, 6, 's');
  special(01000, 9, 't');
  return text;
}

std::string UnixListDate(long long utc, long long now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  // "Jan 31 12:00" or "Jan 31  2024", built by hand: snprintf per line of a long listing costs.
  auto two = [](int n, char lead) {
    return std::string{n >= 10 ? static_cast<char>('0' + n / 10) : lead,
                       static_cast<char>('0' + n % 10)};
  };
  std::string text = kMonths[local.tm_mon];
  text += ' ';
  text += two(local.tm_mday, ' ');
  if (utc <= now && now - utc < kHalfYear) {
    text += ' ';
    text += two(local.tm_hour, '0');
    text += ':';
    text += two(local.tm_min, '0');
  } else {
    text += "  ";
    text += std::to_string(local.tm_year + 1900);
  }
  return text;
}

bool StoreMlsdLine(std::string_view line, long long now, FTP_ENTRY& entry,
                   std::optional<long long>* modified) {
  entry = FTP_ENTRY{};
  if (modified) *modified = std::nullopt;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A name with a line break inside cannot be told from two lines, nor sent in a command.
  if (line.find_first_of("\r\n") != std::string_view::npos || !HasFacts(line)) return false;
  const auto blank = line.find(' ');
  const std::string_view name = line.substr(blank + 1);
  if (name.empty() || name == "." || name == "..") return false;

  const Facts f = ReadFacts(line.substr(0, blank));
  std::string_view target;
  const Kind kind = KindOf(f, target);
  if (kind == Kind::None) return false;

  entry.szName.assign(name);
  if (kind == Kind::Link && !target.empty()) {
    entry.szLinkTarget.assign(target);
    entry.szName += " -> ";
    entry.szName.append(target);
  }
  // A link shows as a folder, as in LIST, where its target is named: the commands then act on
  // the link itself. One without a target is kept a file, so that nothing ever descends into
  // it (a folder's Delete would empty the folder it points to).
  if (kind == Kind::Folder || (kind == Kind::Link && !target.empty())) {
    entry.szType = "Folder";
  } else {
    entry.szType = GetExtensionOf(entry.szName);
    if (kind == Kind::File && IsSizeText(f.size)) entry.szSize.assign(f.size);
  }
  if (const std::optional<long long> time = ParseFtpTimeValue(f.modify)) {
    entry.szDate = UnixListDate(*time, now);
    if (modified) *modified = time;
  }
  const char letter = kind == Kind::File ? '-' : kind == Kind::Link ? 'l' : 'd';
  if (const std::optional<unsigned> mode = ModeBits(f.mode))
    entry.szPerms = PermissionText(letter, *mode);
  else if (!f.perm.empty())
    entry.szPerms = PermissionText(letter, ModeFromPerm(f.perm, kind != Kind::File));
  entry.szOwner.assign(f.owner.empty() ? f.uid : f.owner);
  entry.szGroup.assign(f.group.empty() ? f.gid : f.group);
  return true;
}

bool IsMlsdCacheFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kMlsdCacheHeader.size(), '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
  return head == kMlsdCacheHeader;
}

bool MarkMlsdCacheFile(const std::string& path) {
  std::string data;
  if (!ReadWhole(path, data)) return false;
  // Beside it and renamed over it: a listing is either marked whole or not there. Not synced:
  // a cache file lost in a crash is listed again.
  return plat::WriteFileAtomic(path, std::string(kMlsdCacheHeader) + data, 0600, true, false);
}

bool ReadMlsdCacheFile(const std::string& path, long long now, std::vector<FTP_ENTRY>& entries,
                       std::vector<std::optional<long long>>& modified,
                       const std::function<bool()>& keepGoing) {
  std::string data;
  if (!ReadWhole(path, data)) return false;
  std::string_view rest(data);
  if (rest.starts_with(kMlsdCacheHeader)) rest.remove_prefix(kMlsdCacheHeader.size());
  // Room for every line at once: growing a table of large records costs more than the parse.
  const std::size_t lines = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
  entries.reserve(entries.size() + lines + 1);
  modified.reserve(modified.size() + lines + 1);
  // A listing whose lines end in CR LF ends a line only there: a bare line feed inside is part
  // of a name (and that line is no entry). With bare line feeds a name's second half comes as
  // a line without facts, and the line before it is no entry either.
  const std::string_view lineEnd = rest.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  FTP_ENTRY entry;
  std::optional<long long> time;
  bool lastStored = false;
  while (!rest.empty()) {
    if (keepGoing && !keepGoing()) break;
    const auto end = rest.find(lineEnd);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + lineEnd.size());
    if (lastStored && !line.empty() && !HasFacts(line)) {
      entries.pop_back();
      modified.pop_back();
    }
    lastStored = StoreMlsdLine(line, now, entry, &time);
    if (!lastStored) continue;
    entries.push_back(std::move(entry));
    modified.push_back(time);
  }
  return true;
}
