/*
 * Keeps an INI file as a list of raw lines and interprets them anew for each query, so an edit
 * touches just the lines concerned. Parse fills the list and Text joins it again. Lookups go from
 * FindSection to a header index, then through FindKey within the range that SectionEnd bounds;
 * these indexes hold only until lines are inserted or erased. The free functions at the end build
 * a fresh IniFile per call, and the writing one compares the text before and after to decide
 * whether to save.
 */
#include "platform/inifile.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/text.h"

namespace plat {
namespace {

// "[name]" (a missing ']' takes the rest of the line).
bool SectionHeader(std::string_view line, std::string_view* name) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return false;
  line.remove_prefix(1);
  *name = TrimBlanks(line.substr(0, line.find(']')));
  return true;
}

// "key=value" inside a section; comments, blank lines and lines without '=' are not keys.
bool KeyLine(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = TrimBlanks(t.substr(0, eq));
  if (key->empty()) return false;
  std::string_view v = TrimBlanks(t.substr(eq + 1));
  // The size check keeps a lone quote character from counting as its own pair. Blanks inside the
  // quotes survive, as trimming came first.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  *value = v;
  return true;
}

// A '\r' alone counts too: at the end of a value, Parse would take it for part of the line end.
bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool FileMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0;
}

}  // namespace

void IniFile::Parse(std::string_view text) {
  lines_.clear();
  // The byte order mark is taken off so that a header on the first line is recognised, and
  // remembered so that Text can put it back.
  bom_ = text.starts_with("\xEF\xBB\xBF");
  if (bom_) text.remove_prefix(3);
  // "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}. Text that ends in a line break gives no extra
  // empty line.
  while (!text.empty()) {
    auto nl = text.find('\n');
    Line line;
    if (nl == std::string_view::npos) {
      line.text = std::string(text);
      text = {};
    } else {
      std::size_t len = nl;
      bool cr = len > 0 && text[len - 1] == '\r';
      line.text = std::string(text.substr(0, cr ? len - 1 : len));
      line.end = cr ? "\r\n" : "\n";
      text.remove_prefix(nl + 1);
    }
    lines_.push_back(std::move(line));
  }
}

bool IniFile::Load(const std::string& path, int* error) {
  std::string text;
  // Cleared first so that an old errno is not reported; a failure that sets none becomes EIO.
  errno = 0;
  if (!ReadWholeFile(path, &text)) {
    if (error != nullptr) *error = errno != 0 ? errno : EIO;
    Parse({});
    return false;
  }
  Parse(text);
  return true;
}

std::string IniFile::Text() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (const Line& line : lines_) out += line.text + line.end;
  return out;
}

bool IniFile::Save(const std::string& path, int* error) const {
  errno = 0;
  // The profile file holds passwords: private after every save, not only when new.
  if (WriteFileAtomic(path, Text(), 0600, false)) return true;
  if (error != nullptr) *error = errno != 0 ? errno : EIO;
  return false;
}

int IniFile::FindSection(std::string_view section) const {
  std::string_view name;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (SectionHeader(lines_[i].text, &name) && EqualsNoCase(name, TrimBlanks(section)))
      return static_cast<int>(i);
  return -1;
}

int IniFile::SectionEnd(int header) const {
  std::string_view name;
  for (std::size_t i = static_cast<std::size_t>(header) + 1; i < lines_.size(); ++i)
    if (SectionHeader(lines_[i].text, &name)) return static_cast<int>(i);
  return static_cast<int>(lines_.size());
}

int IniFile::FindKey(int header, std::string_view key) const {
  std::string_view k, v;
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (KeyLine(lines_[i].text, &k, &v) && EqualsNoCase(k, TrimBlanks(key))) return i;
  return -1;
}

// New lines copy the first line end found, so a file with "\r\n" stays uniform; "\n" is for a text
// that has none.
std::string IniFile::NewLineEnd() const {
  for (const Line& line : lines_)
    if (!line.end.empty()) return line.end;
  return "\n";
}

bool IniFile::Get(std::string_view section, std::string_view key, std::string* out) const {
  int header = FindSection(section);
  if (header < 0) return false;
  int at = FindKey(header, key);
  if (at < 0) return false;
  std::string_view k, v;
  // FindKey gives just the index, so the line is split again for its value; it matched there, so
  // this cannot fail.
  KeyLine(lines_[at].text, &k, &v);
  *out = std::string(v);
  return true;
}

std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> names;
  std::string_view name;
  for (const Line& line : lines_) {
    if (!SectionHeader(line.text, &name)) continue;
    bool seen = false;
    // A repeated section is listed once, in the spelling of its first header.
    for (const std::string& n : names) seen = seen || EqualsNoCase(n, name);
    if (!seen) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> IniFile::SectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  int header = FindSection(section);
  if (header < 0) return keys;
  std::string_view k, v;
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (!KeyLine(lines_[i].text, &k, &v)) continue;
    bool seen = false;
    for (const std::string& n : keys) seen = seen || EqualsNoCase(n, k);
    if (!seen) keys.emplace_back(k);
  }
  return keys;
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  // Anything that would read back as another line, section or key is refused.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.empty() ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      key.front() == ';' || key.front() == '[')
    return false;
  std::string entry = std::string(key) + "=" + std::string(value);
  int header = FindSection(section);
  if (header < 0) {
    std::string end = NewLineEnd();
    if (!lines_.empty()) {
      // Without a line end here, the new header would run on from the last line. Adding y=2 in
      // section b to "[a]\nx=1" gives "[a]\nx=1\n\n[b]\ny=2\n", with a blank line between the
      // sections.
      if (lines_.back().end.empty()) lines_.back().end = end;
      if (!TrimBlanks(lines_.back().text).empty()) lines_.push_back({"", end});
    }
    lines_.push_back({"[" + std::string(section) + "]", end});
    lines_.push_back({entry, end});
    return true;
  }
  if (int at = FindKey(header, key); at >= 0) {
    std::string_view k, v;
    KeyLine(lines_[at].text, &k, &v);
    // The whole line is rebuilt, so "Key = 1" set to 5 becomes "Key=5". k points into the old
    // text, which is replaced only after the new string is complete.
    lines_[at].text = std::string(k) + "=" + std::string(value);  // the key keeps its spelling
    return true;
  }
  // Finds the last line of the section that is not blank, or the header itself, so blank lines
  // before the next section stay below the new key. In "[a]", "x=1", "", "[b]" last is 1 and the
  // entry goes in at index 2.
  int last = header;
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (!TrimBlanks(lines_[i].text).empty()) last = i;
  if (lines_[last].end.empty()) lines_[last].end = NewLineEnd();
  lines_.insert(lines_.begin() + last + 1, Line{entry, NewLineEnd()});
  return true;
}

bool IniFile::RemoveKey(std::string_view section, std::string_view key) {
  int header = FindSection(section);
  if (header < 0) return true;
  // Searches again after each erase, because indexes shift and a duplicate key would otherwise
  // take the place of the removed one.
  for (int at; (at = FindKey(header, key)) >= 0;) lines_.erase(lines_.begin() + at);
  return true;
}

bool IniFile::RemoveSection(std::string_view section) {
  // Each round removes a header with everything up to the next one, comments included, until no
  // section of that name is left.
  for (int header; (header = FindSection(section)) >= 0;)
    lines_.erase(lines_.begin() + header, lines_.begin() + SectionEnd(header));
  return true;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path) {
  IniFile ini;
  std::string value;
  if (ini.Load(path) && ini.Get(section, key, &value)) return value;
  return std::string(def);
}

std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path) {
  IniFile ini;
  // The result can be ignored: a failed Load leaves the object empty, which gives an empty list.
  ini.Load(path);
  return ini.SectionNames();
}

std::vector<std::string> GetPrivateProfileSectionKeys(std::string_view section,
                                                      const std::string& path) {
  IniFile ini;
  ini.Load(path);
  return ini.SectionKeys(section);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& path) {
  if (section == nullptr) return false;
  IniFile ini;
  if (!ini.Load(path)) {
    if (!FileMissing(path)) return false;                 // unreadable: never overwrite it
    if (key == nullptr || value == nullptr) return true;  // nothing to remove
  }
  std::string before = ini.Text();
  // The null key is tested first, so it removes the whole section whatever value holds.
  bool ok = key == nullptr     ? ini.RemoveSection(section)
            : value == nullptr ? ini.RemoveKey(section, key)
                               : ini.Set(section, key, value);
  if (!ok) return false;
  // Removing something absent or setting an equal value leaves the file untouched. If the file
  // vanished after Load, it is written again.
  if (ini.Text() == before && !FileMissing(path)) return true;
  return ini.Save(path);
}

}  // namespace plat
