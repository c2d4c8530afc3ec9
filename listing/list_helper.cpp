#include "listing/list_helper.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "listing/names.h"

std::ostream& operator<<(std::ostream& os, const FTP_ENTRY& e) {
  os << "{name \"" << e.szName << "\", type \"" << e.szType << "\", size \"" << e.szSize
     << "\", typename \"" << e.szTypeName << "\", date \"" << e.szDate << "\", perms \""
     << e.szPerms << "\", links \"" << e.szLinks << "\", owner \"" << e.szOwner << "\", group \""
     << e.szGroup << "\"";
  if (!e.szLinkTarget.empty()) os << ", link to \"" << e.szLinkTarget << "\"";
  return os << "}";
}

// ---- CoreTypeIcons -----------------------------------------------------------------------

int CoreTypeIcons::AddTypeImage(std::string& type, std::string& description) {
  if (type == "Folder") {
    description = "Folder";
    return m_nImages++;
  }
  for (char& c : type) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  description = type == ".EXE" ? "Application" : "Unknown";
  return m_nImages++;
}

int CoreTypeIcons::AddProgramImage(int) {
  return m_nImages++;
}

int CoreTypeIcons::AddIconRefImage(const std::string& iconRef) {
  // Without an icon database only the text's shape is checked: a file before the comma.
  auto comma = iconRef.find(',');
  if (iconRef.empty() || comma == 0) return -1;
  return m_nImages++;
}

// ---- Rows --------------------------------------------------------------------------------

CListHelper::CListHelper() = default;
CListHelper::~CListHelper() = default;

CListHelper& TheListHelper() {
  static CListHelper helper;
  return helper;
}

void CListHelper::SetTypeIcons(ITypeIcons* icons) {
  m_pIcons = icons;
}
void CListHelper::SetObserver(IListObserver* observer) {
  m_pObserver = observer;
}
void CListHelper::SetMessageBox(std::function<void(const std::string&)> show) {
  m_showMessage = std::move(show);
}
ITypeIcons& CListHelper::TypeIcons() {
  return m_pIcons ? *m_pIcons : m_coreIcons;
}

void CListHelper::Message(const std::string& text) {
  if (m_showMessage) m_showMessage(text);
}

int CListHelper::RowCount(ListTable table) const {
  return static_cast<int>(TableOf(table).entries.size());
}
const FTP_ENTRY& CListHelper::Row(ListTable table, int row) const {
  return TableOf(table).entries.at(row);
}
int CListHelper::RowImage(ListTable table, int row) const {
  return TableOf(table).images.at(row);
}
const std::vector<FTP_ENTRY>& CListHelper::Entries(ListTable table) const {
  return TableOf(table).entries;
}
FTP_ENTRY& CListHelper::MutableRow(ListTable table, int row) {
  return TableOf(table).entries.at(row);
}
void CListHelper::RowChanged(ListTable table, int row) {
  if (m_pObserver) m_pObserver->RowChanged(table, row);
}
void CListHelper::SetRowImage(ListTable table, int row, int image) {
  TableOf(table).images.at(row) = image;
  RowChanged(table, row);
}

void CListHelper::RemoveRow(ListTable table, int row) {
  Table& t = TableOf(table);
  if (row < 0 || row >= static_cast<int>(t.entries.size())) return;
  if (m_pObserver) m_pObserver->BeginRemove(table, row);
  t.entries.erase(t.entries.begin() + row);
  t.images.erase(t.images.begin() + row);
  if (m_pObserver) m_pObserver->EndRemove(table);
}

void CListHelper::Clear(ListTable table) {
  SetRows(table, {}, {});
}

void CListHelper::SetRows(ListTable table, std::vector<FTP_ENTRY> entries,
                          std::vector<int> images) {
  images.resize(entries.size(), -1);
  if (m_pObserver) m_pObserver->BeginReset(table);
  Table& t = TableOf(table);
  t.entries = std::move(entries);
  t.images = std::move(images);
  if (m_pObserver) m_pObserver->EndReset(table);
}

int CListHelper::AppendRow(ListTable table, FTP_ENTRY entry, int image) {
  Table& t = TableOf(table);
  const int row = static_cast<int>(t.entries.size());
  if (m_pObserver) m_pObserver->BeginAppend(table, row);
  t.entries.push_back(std::move(entry));
  t.images.push_back(image);
  if (m_pObserver) m_pObserver->EndAppend(table);
  return row;
}

// ---- Listing lines -----------------------------------------------------------------------

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads words off a line from a starting column; a word ends at a blank or the line's end.
class WordScanner {
 public:
  WordScanner(std::string_view line, std::size_t from)
      : m_line(line), m_pos(from < line.size() ? from : line.size()) {}

  void SkipBlanks() {
    while (m_pos < m_line.size() && IsBlank(m_line[m_pos])) ++m_pos;
  }
  std::string_view Word() {
    SkipBlanks();
    const std::size_t start = m_pos;
    while (m_pos < m_line.size() && !IsBlank(m_line[m_pos])) ++m_pos;
    return m_line.substr(start, m_pos - start);
  }
  // The next count words with the blanks between them, as they stand.
  std::string_view Words(int count) {
    SkipBlanks();
    const std::size_t start = m_pos;
    for (int i = 0; i < count; ++i) Word();
    return m_line.substr(start, m_pos - start);
  }
  std::string_view Rest() {
    SkipBlanks();
    return m_line.substr(m_pos);
  }

 private:
  std::string_view m_line;
  std::size_t m_pos;
};

std::string_view Columns(std::string_view line, std::size_t from, std::size_t count) {
  if (from >= line.size()) return {};
  return line.substr(from, count);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void ClearEntry(FTP_ENTRY& e) {
  e.szName.clear();
  e.szType.clear();
  e.szSize.clear();
  e.szTypeName.clear();
  e.szDate.clear();
  e.szPerms.clear();
  e.szLinks.clear();
  e.szOwner.clear();
  e.szGroup.clear();
  e.szLinkTarget.clear();
}

// One blank-delimited word of a line and where it stands.
struct Word {
  std::size_t begin;
  std::size_t end;
  std::string_view text;
};

// The first words of a line, enough to reach the date of any listing; kept on the stack, as
// the parser runs once per line of listings of 100,000 entries.
class WordList {
 public:
  explicit WordList(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && m_count < kMaxWords) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i == line.size()) break;
      const std::size_t begin = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      m_words[m_count++] = {begin, i, line.substr(begin, i - begin)};
    }
  }
  std::size_t size() const { return m_count; }
  const Word& operator[](std::size_t i) const { return m_words[i]; }

 private:
  static constexpr std::size_t kMaxWords = 24;
  std::array<Word, kMaxWords> m_words{};
  std::size_t m_count = 0;
};

bool IsDigitChar(char c) {
  return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigitChar(c)) return false;
  return true;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsEnglishMonth(std::string_view w) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (w.size() != 3) return false;
  for (std::string_view m : kMonths)
    if (Lower(w[0]) == m[0] && Lower(w[1]) == m[1] && Lower(w[2]) == m[2]) return true;
  return false;
}

// A month word of any language ("Jan", "janv.", "Mär"): it starts with a letter (or a byte
// above ASCII) and holds no digit.
bool IsMonthWord(std::string_view w) {
  if (w.empty()) return false;
  const auto first = static_cast<unsigned char>(w[0]);
  if (!(first >= 0x80 || (Lower(w[0]) >= 'a' && Lower(w[0]) <= 'z'))) return false;
  for (char c : w)
    if (IsDigitChar(c)) return false;
  return true;
}

// 1 to 31, maybe followed by a dot ("18", "5.").
bool IsDayWord(std::string_view w) {
  if (!w.empty() && w.back() == '.') w.remove_suffix(1);
  if (w.empty() || w.size() > 2 || !AllDigits(w)) return false;
  const int day = w.size() == 1 ? w[0] - '0' : (w[0] - '0') * 10 + (w[1] - '0');
  return day >= 1 && day <= 31;
}

// "14:22", "9:05", "14:22:07".
bool IsTimeWord(std::string_view w) {
  const auto colon = w.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  std::string_view rest = w.substr(colon + 1);
  if (rest.size() == 5 && rest[2] == ':') rest = rest.substr(0, 2);
  return rest.size() == 2 && AllDigits(w.substr(0, colon)) && AllDigits(rest);
}

bool IsYearWord(std::string_view w) {
  return w.size() == 4 && AllDigits(w);
}

// "2024-01-31".
bool IsIsoDateWord(std::string_view w) {
  return w.size() == 10 && w[4] == '-' && w[7] == '-' && AllDigits(w.substr(0, 4)) &&
         AllDigits(w.substr(5, 2)) && AllDigits(w.substr(8, 2));
}

// Where the date of a Unix line stands: its first and last word.
struct DateSpan {
  std::size_t first;
  std::size_t last;
};

// The date fields anchor a Unix line: before them stand the counts, owner, group and size
// (any number of them), after them the name. Month names of another language are accepted
// where an English one is not found, so that a localised listing still parses.
std::optional<DateSpan> FindDate(const WordList& w) {
  // The size stands before the date, the permissions before it: the date starts at word 2.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 2; i + 1 < w.size(); ++i) {
      if (pass == 0 && i + 1 < w.size() && IsIsoDateWord(w[i].text) && IsTimeWord(w[i + 1].text))
        return DateSpan{i, i + 1};
      if (i + 2 >= w.size()) continue;
      const bool month = pass == 0 ? IsEnglishMonth(w[i].text) : IsMonthWord(w[i].text);
      if (!month) continue;
      if (IsDayWord(w[i + 1].text) && (IsTimeWord(w[i + 2].text) || IsYearWord(w[i + 2].text)))
        return DateSpan{i, i + 2};
      // Some locales write the day first ("18. Jan 14:22").
      if (pass == 1 && i >= 3 && IsDayWord(w[i - 1].text) &&
          (IsTimeWord(w[i + 1].text) || IsYearWord(w[i + 1].text)))
        return DateSpan{i - 1, i + 1};
    }
  }
  return std::nullopt;
}

std::string_view Span(std::string_view line, const Word& from, const Word& to) {
  return line.substr(from.begin, to.end - from.begin);
}

// The layout of lines no date could be found in: the listing's field count decides whether a
// group column is there.
void ParseUnixByFieldCount(std::string_view line, bool hasGroup, FTP_ENTRY& e) {
  WordScanner words(line, 11);
  e.szLinks.assign(words.Word());
  e.szOwner.assign(words.Word());
  if (hasGroup) e.szGroup.assign(words.Word());
  e.szSize.assign(words.Word());
  e.szDate.assign(words.Words(3));
  e.szName.assign(words.Rest());
}

// Unix ls -l lines (also BSD, WFTPD and every type not recognised), each read on its own:
//   -rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 read me.txt        (proftpd)
//   drwxr-xr-x    2 0        0            4096 Dec 22 05:00 pub               (vsftpd)
//   -rw-r--r--   1 user     group           3 Dec 24 21:00  lead.txt        (pyftpdlib)
//   -rw-r--r--    1 1000       1000             6 Mar  3  2019 old.txt     (pure-ftpd)
//   lrwxrwxrwx   1 root     root            7 Jan 18 14:22 bin -> usr/bin
//   crw-rw-rw-   1 root     root       1,   3 Jan 18 14:22 null
//   -rw-r--r--   1 ftp          1234 Jan 18 14:22 nogroup.txt
//   -rw-r--r--+  1 ftp      ftp          1234 2024-01-31 12:00 acl.txt
// Column 10 may hold an ACL or SELinux mark ('+', '.', '@'). The name starts one blank after
// the time or year, so leading and trailing blanks of a name are kept.
void ParseUnixLine(std::string_view line, bool hasGroup, FTP_ENTRY& e) {
  e.szPerms.assign(Columns(line, 0, 10));
  const WordList w(line);
  const std::optional<DateSpan> date = FindDate(w);
  if (!date) {
    ParseUnixByFieldCount(line, hasGroup, e);
  } else {
    e.szDate.assign(Span(line, w[date->first], w[date->last]));
    const std::size_t nameStart = w[date->last].end + 1;
    if (nameStart < line.size()) e.szName.assign(line.substr(nameStart));

    // Before the date: the size, on device lines "major, minor" ("1,   3").
    std::size_t sizeFirst = date->first - 1;
    if (sizeFirst >= 2 && w[sizeFirst - 1].text.size() > 1 && w[sizeFirst - 1].text.back() == ',')
      --sizeFirst;
    e.szSize.assign(Span(line, w[sizeFirst], w[date->first - 1]));
    // Between permissions and size: links, owner, group; any of them may be missing.
    const std::size_t ids = sizeFirst - 1;
    std::size_t next = 1;
    if (ids >= 3 || (ids >= 1 && AllDigits(w[1].text))) e.szLinks.assign(w[next++].text);
    if (next < sizeFirst) e.szOwner.assign(w[next++].text);
    if (next < sizeFirst) e.szGroup.assign(Span(line, w[next], w[sizeFirst - 1]));
  }
  if (!line.empty() && line[0] == 'l') {
    const auto arrow = e.szName.find(" -> ");
    if (arrow != std::string::npos) e.szLinkTarget = e.szName.substr(arrow + 4);
  }
}

// "01-31-24" or "01-31-2024".
bool IsDosDateWord(std::string_view w) {
  if (w.size() != 8 && w.size() != 10) return false;
  return w[2] == '-' && w[5] == '-' && AllDigits(w.substr(0, 2)) && AllDigits(w.substr(3, 2)) &&
         AllDigits(w.substr(6));
}

// Windows NT (IIS) lines, DOS style or Unix style:
//   01-16-02  11:14AM       <DIR>          epsgroup
//   02-07-97  09:45AM                13579 readme.txt
//   01-31-2024  12:00PM                 1234 name.txt
//   01-31-2024  14:00       <DIR>          web
//   -rwxrwxrwx   1 owner    group            1803 Feb 21  2002 index.htm
//   drwxrwxrwx   1 owner    group               0 Jan 16  2002 epsgroup
// DOS lines: the date (two- or four-digit year), the time (12- or 24-hour), "<DIR>" or the
// size, then the name: one blank after the size, and in the fixed column 22 places after the
// time on "<DIR>" lines. The date text ends one letter into AM/PM ("09:45A").
void ParseWinNtLine(std::string_view line, FTP_ENTRY& e) {
  if (!line.empty() && !IsDigitChar(line[0])) {
    ParseUnixLine(line, true, e);
    e.szPerms.clear();
    return;
  }
  const WordList w(line);
  if (w.size() == 0) return;
  if (!IsDosDateWord(w[0].text)) {
    e.szDate.assign(w[0].text);
    return;
  }
  std::size_t dateEnd = w[0].end;
  std::size_t timeEnd = dateEnd;
  std::size_t next = 1;
  if (w.size() > 1 && w[1].text.find(':') != std::string_view::npos) {
    timeEnd = w[1].end;
    std::string_view time = w[1].text;
    std::size_t digits = time.find_first_not_of("0123456789:");
    if (digits != std::string_view::npos) {
      dateEnd = w[1].begin + digits + 1;
    } else if (w.size() > 2 &&
               (w[2].text == "AM" || w[2].text == "PM" || w[2].text == "am" || w[2].text == "pm")) {
      timeEnd = w[2].end;
      dateEnd = w[2].begin + 1;
      next = 2;
    } else {
      dateEnd = w[1].end;
    }
    ++next;
  }
  e.szDate.assign(line.substr(0, dateEnd));
  if (next >= w.size()) return;
  const Word& what = w[next];
  std::size_t nameStart = what.end;
  if (what.text == "<DIR>") {
    const std::size_t column = timeEnd + 22;
    while (nameStart < line.size() && nameStart < column && IsBlank(line[nameStart])) ++nameStart;
    if (nameStart == what.end && nameStart < line.size()) ++nameStart;
  } else {
    e.szSize.assign(what.text);
    ++nameStart;
  }
  if (nameStart < line.size()) e.szName.assign(line.substr(nameStart));
}

// Macintosh servers (NetPresenz and friends), fixed columns: date in 40-52, name from 54.
//   -------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit
//   drwxrwxr-x               folder        2 May 10  1996 network
void ParseMacLine(std::string_view line, FTP_ENTRY& e) {
  e.szPerms.assign(Columns(line, 0, 10));
  if (line.empty() || line[0] != 'd') {
    WordScanner words(line, 11);
    e.szOwner.assign(words.Word());
    e.szGroup.assign(words.Word());
    e.szSize.assign(words.Word());
  }
  e.szDate.assign(TrimBlanks(Columns(line, 40, 13)));
  e.szName.assign(Columns(line, 54, std::string_view::npos));
}

bool IsDotName(const std::string& name) {
  return name == "." || name == "..";
}

void RemoveTrailingSlash(std::string& name) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
}

void MakeFolder(FTP_ENTRY& e) {
  e.szType = "Folder";
  e.szSize.clear();
}

void MakeFile(FTP_ENTRY& e) {
  e.szType = CListHelper::GetExtension(e.szName);
}

}  // namespace

void CListHelper::ParseListingLine(std::string_view line, int systemType, int fieldCount,
                                   FTP_ENTRY& entry) {
  ClearEntry(entry);
  switch (systemType) {
    case SYS_WINNT:
      ParseWinNtLine(line, entry);
      break;
    case SYS_MACOS:
      ParseMacLine(line, entry);
      break;
    default:
      ParseUnixLine(line, fieldCount >= 9, entry);
      break;
  }
}

FTP_ENTRY CListHelper::ParseListingLine(std::string_view line, int systemType, int fieldCount) {
  FTP_ENTRY entry;
  ParseListingLine(line, systemType, fieldCount, entry);
  return entry;
}

FTP_ENTRY CListHelper::ParseListingLine(std::string_view line, int systemType) const {
  return ParseListingLine(line, systemType, m_nFieldCount);
}

bool CListHelper::StoreListingLine(std::string_view line, int systemType, int fieldCount,
                                   FTP_ENTRY& entry) {
  // The listing file keeps the server's line ends; a CR before the LF is not part of the name.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;

  ParseListingLine(line, systemType, fieldCount, entry);
  const char first = line[0];
  bool folder;
  if (systemType == SYS_WINNT && IsDigitChar(first)) {
    // DOS style: "<DIR>" makes a folder, a size a file.
    folder = line.find("<DIR>") != std::string_view::npos;
    if (!folder && entry.szSize.empty()) return false;
  } else if (first == 'd' || first == 'l') {
    folder = true;
  } else if (first == '-' || first == 'f') {
    folder = false;
  } else {
    // "total 12", device files, pipes, sockets: no item.
    return false;
  }
  if (folder) {
    RemoveTrailingSlash(entry.szName);
    // "a -> b/": the target loses the slash with the name it ends.
    if (!entry.szLinkTarget.empty() && !entry.szName.ends_with(entry.szLinkTarget))
      RemoveTrailingSlash(entry.szLinkTarget);
  }
  // A line without a name ("-rw-r--r-- 1 a b") is no item, and "." and ".." are the folder
  // itself and its parent: Delete must never be offered them.
  if (entry.szName.empty() || IsDotName(entry.szName)) return false;
  // Nor is a link whose listed name is only " -> target": it has no name of its own.
  if (!entry.szLinkTarget.empty() && LinkName(entry) + " -> " + entry.szLinkTarget != entry.szName)
    return false;
  if (folder)
    MakeFolder(entry);
  else
    MakeFile(entry);
  return true;
}

int CListHelper::CountFields(std::string_view line) {
  int count = 0;
  WordScanner words(line, 0);
  while (!words.Word().empty()) ++count;
  return count;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads whole lines of any length (NUL bytes included) in large blocks; a line is a view into
// the reader's buffer, valid until the next call (no copy per line).
class LineReader {
 public:
  explicit LineReader(std::FILE* f) : m_file(f), m_buffer(kBlock) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Next(std::string_view& line) {
    for (;;) {
      const char* start = m_buffer.data() + m_pos;
      if (const void* lf = std::memchr(start, '\n', m_end - m_pos)) {
        const std::size_t length = static_cast<const char*>(lf) + 1 - start;
        line = std::string_view(start, length);
        m_pos += length;
        return true;
      }
      if (m_eof) {
        if (m_pos == m_end) return false;
        line = std::string_view(start, m_end - m_pos);  // the last line has no line end
        m_pos = m_end;
        return true;
      }
      // Keep the unfinished line at the front and read more behind it.
      std::memmove(m_buffer.data(), start, m_end - m_pos);
      m_end -= m_pos;
      m_pos = 0;
      if (m_end == m_buffer.size()) m_buffer.resize(std::max(kBlock, m_buffer.size() * 2));
      const std::size_t n = std::fread(m_buffer.data() + m_end, 1, m_buffer.size() - m_end, m_file);
      if (n == 0) m_eof = true;
      m_end += n;
    }
  }

 private:
  static constexpr std::size_t kBlock = 1 << 18;
  std::FILE* m_file;
  std::vector<char> m_buffer;
  std::size_t m_pos = 0;  // start of the next line
  std::size_t m_end = 0;  // end of the bytes read
  bool m_eof = false;
};

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

int CListHelper::CountListingFields(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  LineReader reader(file.get());
  std::string_view line;
  int lines = 0;
  int fields = 0;
  while (reader.Next(line)) {
    ++lines;
    // The first line is often "total N"; the second is the first entry. A listing of one
    // line has only that entry to go by.
    if (lines <= 2) fields = CountFields(WithoutLineEnd(line));
  }
  m_nFieldCount = fields;
  m_strCountedFile = path;
  m_nCountedLines = lines;
  return lines;
}

int CListHelper::ReadListingFile(const std::string& path, int systemType,
                                 const std::function<bool()>& keepGoing) {
  std::vector<FTP_ENTRY> entries = ReadListingEntries(path, systemType, keepGoing);
  const int count = static_cast<int>(entries.size());
  SetRows(ListTable::Remote, std::move(entries));
  return count;
}

std::vector<FTP_ENTRY> CListHelper::ReadListingEntries(const std::string& path, int systemType,
                                                       const std::function<bool()>& keepGoing) {
  std::vector<FTP_ENTRY> entries;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (file) {
    // Most lines of a listing are entries; the count of the file's lines is known already.
    if (path == m_strCountedFile) entries.reserve(static_cast<std::size_t>(m_nCountedLines));
    LineReader reader(file.get());
    std::string_view line;
    FTP_ENTRY entry;
    while (reader.Next(line)) {
      if (keepGoing && !keepGoing()) break;
      if (StoreListingLine(line, systemType, m_nFieldCount, entry)) {
        // ParseListingLine clears every field of the moved-from entry before the next line.
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

// ---- Names -------------------------------------------------------------------------------

std::string CListHelper::GetExtension(const std::string& name) {
  return GetExtensionOf(name);
}

std::string CListHelper::LinkName(const FTP_ENTRY& entry) {
  const std::string arrow = " -> " + entry.szLinkTarget;
  const std::string& name = entry.szName;
  if (entry.szLinkTarget.empty() || name.size() <= arrow.size() ||
      name.compare(name.size() - arrow.size(), arrow.size(), arrow) != 0)
    return name;
  return name.substr(0, name.size() - arrow.size());
}

std::optional<std::string> CListHelper::NameFromPath(std::string_view path) {
  while (path.size() > 2) {
    const char c = path.back();
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') break;
    path.remove_suffix(1);
  }
  auto sep = path.rfind('/');
  if (sep == std::string_view::npos) sep = path.rfind('\t');
  if (sep == std::string_view::npos) return std::nullopt;
  std::size_t start = sep;
  while (start < path.size() && (path[start] == '/' || path[start] == '\t')) ++start;
  return std::string(path.substr(start));
}

// ---- Filling -----------------------------------------------------------------------------

int CListHelper::FindCachedType(const std::string& type) const {
  const auto it = m_typeIndex.find(type);
  return it == m_typeIndex.end() ? -1 : m_typeCache[it->second].nImage;
}

int CListHelper::ImageForType(std::string& type, std::string& typeName) {
  if (const auto it = m_typeIndex.find(type); it != m_typeIndex.end()) {
    const TYPE_CACHE_RECORD& record = m_typeCache[it->second];
    type = record.szType;
    typeName = record.szTypeName;
    return record.nImage;
  }
  ITypeIcons& icons = TypeIcons();
  TYPE_CACHE_RECORD record;
  record.szKey = type;
  int image;
  if (type == ".unk") {
    // Names without an extension: no type text, the program's own icon.
    type.clear();
    typeName = "Unknown";
    image = icons.AddProgramImage(IDI_UNKNOWN_TYPE);
  } else {
    image = icons.AddTypeImage(type, typeName);
    if (type == "Folder") typeName = "Folder";
  }
  if (image < 0) {
    // No icon for the type: the unknown-type icon stands in, and the next entry of this type
    // tries again.
    return icons.AddProgramImage(IDI_UNKNOWN_TYPE);
  }
  record.szType = type;
  record.szTypeName = typeName;
  record.nImage = image;
  m_typeIndex.emplace(record.szKey, static_cast<int>(m_typeCache.size()));
  m_typeCache.push_back(std::move(record));
  return image;
}

std::vector<int> CListHelper::NewFillImages(std::vector<FTP_ENTRY>& entries) {
  TypeIcons().ClearImages();
  m_typeCache.clear();
  m_typeIndex.clear();
  std::vector<int> images(entries.size(), -1);
  for (std::size_t i = 0; i < entries.size(); ++i)
    images[i] = ImageForType(entries[i].szType, entries[i].szTypeName);
  return images;
}

int CListHelper::FillRemoteTypes() {
  if (m_pObserver) m_pObserver->BeginReset(ListTable::Remote);
  m_remote.images = NewFillImages(m_remote.entries);
  if (m_pObserver) m_pObserver->EndReset(ListTable::Remote);
  return static_cast<int>(m_remote.entries.size());
}

int CListHelper::FillRemote(std::vector<FTP_ENTRY> entries) {
  std::vector<int> images = NewFillImages(entries);
  const int count = static_cast<int>(entries.size());
  SetRows(ListTable::Remote, std::move(entries), std::move(images));
  return count;
}

int CListHelper::AddListItem(const std::string& name, std::optional<std::string> type) {
  FTP_ENTRY entry;
  entry.szName = name;
  entry.szType = type ? *type : GetExtension(name);
  std::string typeName;
  int image = ImageForType(entry.szType, typeName);
  if (image < 0) Message("Error Adding Icon");
  entry.szTypeName = typeName;
  return AppendRow(ListTable::Remote, std::move(entry), image);
}
