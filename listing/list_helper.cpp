#include "listing/list_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ftp/ftp_session.h"
#include "ftp/names.h"
#include "ftp/session_host.h"

std::ostream& operator<<(std::ostream& os, const FTP_ENTRY& e) {
  return os << "{name \"" << e.szName << "\", type \"" << e.szType << "\", size \"" << e.szSize
            << "\", typename \"" << e.szTypeName << "\", date \"" << e.szDate << "\", perms \""
            << e.szPerms << "\", links \"" << e.szLinks << "\", owner \"" << e.szOwner
            << "\", group \"" << e.szGroup << "\"}";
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
void CListHelper::SetHost(ISessionHost* host) {
  m_pHost = host;
}
ITypeIcons& CListHelper::TypeIcons() {
  return m_pIcons ? *m_pIcons : m_coreIcons;
}

void CListHelper::Message(const std::string& text) {
  if (m_pHost) m_pHost->MessageBox(text);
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
}

// Unix ls -l lines (also BSD, WFTPD and every type not recognised):
//   -rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 read me.txt
//   drwxr-xr-x   2 ftp      ftp          4096 Mar  3  2019 pub
//   lrwxrwxrwx   1 root     root            7 Jan 18 14:22 bin -> usr/bin
//   crw-rw-rw-   1 root     root       1,   3 Jan 18 14:22 null
//   -rw-r--r--   1 ftp          1234 Jan 18 14:22 nogroup.txt       (field count 8)
// Column 10 may hold an ACL or SELinux mark ('+', '.'), so the words start at column 11.
void ParseUnixLine(std::string_view line, bool hasGroup, FTP_ENTRY& e) {
  e.szPerms.assign(Columns(line, 0, 10));
  WordScanner words(line, 11);
  e.szLinks.assign(words.Word());
  e.szOwner.assign(words.Word());
  if (hasGroup) e.szGroup.assign(words.Word());
  e.szSize.assign(words.Word());
  e.szDate.assign(words.Words(3));
  e.szName.assign(words.Rest());
}

// Windows NT (IIS) lines, DOS style or, when so configured, Unix style:
//   01-16-02  11:14AM       <DIR>          epsgroup
//   02-07-97  09:45AM                13579 readme.txt
//   -rwxrwxrwx   1 owner    group            1803 Feb 21  2002 index.htm
//   drwxrwxrwx   1 owner    group               0 Jan 16  2002 epsgroup
// The DOS layout is fixed: date and time in columns 0-16, the size ends at column 37, the name
// starts at column 39.
void ParseWinNtLine(std::string_view line, FTP_ENTRY& e) {
  if (!line.empty() && (line[0] == '-' || line[0] == 'd')) {
    ParseUnixLine(line, true, e);
    e.szPerms.clear();
    return;
  }
  e.szDate.assign(Columns(line, 0, 16));
  constexpr std::size_t kSizeEnd = 37;
  if (line.size() > kSizeEnd && !IsBlank(line[kSizeEnd])) {
    std::size_t start = kSizeEnd;
    while (start > 0 && !IsBlank(line[start - 1])) --start;
    e.szSize.assign(line.substr(start, kSizeEnd + 1 - start));
  }
  e.szName.assign(WordScanner(line, 39).Rest());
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

  if (systemType == SYS_WINNT) {
    ParseListingLine(line, systemType, fieldCount, entry);
    const char first = line.empty() ? '\0' : line[0];
    if (first == '-') {
      MakeFile(entry);
    } else if (first == 'd') {
      RemoveTrailingSlash(entry.szName);
      MakeFolder(entry);
    } else if (line.find("<DIR>") != std::string_view::npos) {
      if (IsDotName(entry.szName)) return false;
      MakeFolder(entry);
    } else {
      MakeFile(entry);
    }
    return true;
  }

  // Short lines ("total 12") carry no entry.
  if (line.size() <= 15) return false;
  const char first = line[0];
  if (first == 'd' || first == 'l') {
    ParseListingLine(line, systemType, fieldCount, entry);
    RemoveTrailingSlash(entry.szName);
    if (IsDotName(entry.szName)) return false;
    MakeFolder(entry);
    return true;
  }
  if (first == '-' || first == 'f') {
    ParseListingLine(line, systemType, fieldCount, entry);
    MakeFile(entry);
    return true;
  }
  return false;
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
  const int count = static_cast<int>(entries.size());
  SetRows(ListTable::Remote, std::move(entries));
  return count;
}

// ---- Names -------------------------------------------------------------------------------

std::string CListHelper::GetExtension(const std::string& name) {
  return GetExtensionOf(name);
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

int CListHelper::FillRemoteTypes() {
  if (m_pObserver) m_pObserver->BeginReset(ListTable::Remote);
  TypeIcons().ClearImages();
  m_typeCache.clear();
  m_typeIndex.clear();
  Table& t = m_remote;
  t.images.assign(t.entries.size(), -1);
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    FTP_ENTRY& e = t.entries[i];
    t.images[i] = ImageForType(e.szType, e.szTypeName);
  }
  if (m_pObserver) m_pObserver->EndReset(ListTable::Remote);
  return static_cast<int>(t.entries.size());
}

int CListHelper::PopulateRemote(CFtpSession& session) {
  session.ReadListing();
  return FillRemoteTypes();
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
