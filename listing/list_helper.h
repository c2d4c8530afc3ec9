// CListHelper: the owner of a list's rows. It holds the remote entry table, the profile table,
// the image index of every row, the field count of the last listing and the type cache of the
// last fill. The window hands the program's one (TheListHelper) to its view; the listing
// service (ftp/listing_service.h) fills whichever one it is given. It is Qt-free: icons and type
// names come through ITypeIcons, which the screen implements (listing/file_types.h), and a list
// model learns of changes through IListObserver.
//
// Rows are addressed by table and index; a model shows RowCount(table) rows, the texts of
// Row(table, i) and the image RowImage(table, i) (-1: no image). Every change of a table is
// announced to the observer before and after it happens, so a model can reset once per fill.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "listing/ftp_entry.h"

// The program's own icons (icon resource numbers).
enum PROGRAM_ICON : int {
  IDI_APPLICATION_TYPE = 313,
  IDI_FOLDER = 314,
  IDI_PROFILE = 315,
  IDI_UNKNOWN_TYPE = 322,
};

// The image lists and the file-type database, as the list helper sees them. Both image lists
// (large and small) always hold the same icons in the same order, so one index names an image
// in both.
class ITypeIcons {
 public:
  virtual ~ITypeIcons() = default;
  // Removes every image from both image lists.
  virtual void ClearImages() = 0;
  // Number of images in the lists.
  virtual int ImageCount() const = 0;
  // Looks up the icon and description of a type ("Folder", ".txt", "", ...): the type is turned
  // into capitals unless it is "Folder", and description receives the type name to show. The
  // icon is added to both image lists: the result is its image index, or -1 when the type has
  // no icon or a list refused it (description is still set).
  virtual int AddTypeImage(std::string& type, std::string& description) = 0;
  // Adds one of the program's own icons (PROGRAM_ICON): the image index, or -1.
  virtual int AddProgramImage(int iconId) = 0;
  // Adds the icon named by an icon reference ("file,index", such as "Ferrow.exe,0"): the image
  // index, or -1 when the reference names no icon.
  virtual int AddIconRefImage(const std::string& iconRef) = 0;
};

// The fixed rows of the type lookup without any file-type database: "Folder" is "Folder",
// ".EXE" is "Application", everything else "Unknown". Images are only counted. The helper uses
// it until the screen attaches its own (batch mode, tests).
class CoreTypeIcons : public ITypeIcons {
 public:
  void ClearImages() override { m_nImages = 0; }
  int ImageCount() const override { return m_nImages; }
  int AddTypeImage(std::string& type, std::string& description) override;
  int AddProgramImage(int iconId) override;
  int AddIconRefImage(const std::string& iconRef) override;

 private:
  int m_nImages = 0;
};

enum class ListTable { Remote, Profiles };

// What a list model needs to hear. Every Begin is followed by its End; nothing is called
// between them except the model's own reads. Default: do nothing.
class IListObserver {
 public:
  virtual ~IListObserver() = default;
  virtual void BeginReset(ListTable) {}
  virtual void EndReset(ListTable) {}
  virtual void BeginAppend(ListTable, int /*row*/) {}
  virtual void EndAppend(ListTable) {}
  virtual void BeginRemove(ListTable, int /*row*/) {}
  virtual void EndRemove(ListTable) {}
  virtual void RowChanged(ListTable, int /*row*/) {}
};

// One record of the type cache: the type as the entry listed it (the key), the type after the
// lookup (capitals), its description and its image.
struct TYPE_CACHE_RECORD {
  std::string szKey;
  std::string szType;
  std::string szTypeName;
  int nImage = 0;
};

class CListHelper {
 public:
  CListHelper();
  ~CListHelper();
  CListHelper(const CListHelper&) = delete;
  CListHelper& operator=(const CListHelper&) = delete;

  // The screen attaches its icons, its model and its message boxes; nullptr (an empty
  // function) detaches (icons then fall back to CoreTypeIcons, messages are dropped).
  void SetTypeIcons(ITypeIcons* icons);
  void SetObserver(IListObserver* observer);
  void SetMessageBox(std::function<void(const std::string&)> show);
  ITypeIcons& TypeIcons();

  // ---- Rows -------------------------------------------------------------------------------
  int RowCount(ListTable table) const;
  const FTP_ENTRY& Row(ListTable table, int row) const;
  int RowImage(ListTable table, int row) const;
  const std::vector<FTP_ENTRY>& Entries(ListTable table) const;
  // For edits in place (rename): change the row, then call RowChanged.
  FTP_ENTRY& MutableRow(ListTable table, int row);
  void RowChanged(ListTable table, int row);
  void SetRowImage(ListTable table, int row, int image);
  void RemoveRow(ListTable table, int row);
  // Deletes every row of the table (the list's "delete all items").
  void Clear(ListTable table);
  // Replaces a whole table in one reset; images (when shorter than entries) are filled with -1.
  void SetRows(ListTable table, std::vector<FTP_ENTRY> entries, std::vector<int> images = {});
  // Appends one row; returns its index.
  int AppendRow(ListTable table, FTP_ENTRY entry, int image);

  // ---- Listing lines ----------------------------------------------------------------------
  // Parses one listing line in the dialect of systemType (SYS_WINNT, SYS_MACOS, anything else:
  // Unix). A Unix line is read on its own, anchored on its date; fieldCount (the listing's field
  // count, 9 or more: a group column) only lays out a line whose date is not recognised. Fills
  // szName, szSize, szDate, szPerms, szLinks, szOwner, szGroup and, for a link, szLinkTarget; the
  // others are emptied. Pure: no I/O, no globals; never fails, a short line leaves fields empty.
  static void ParseListingLine(std::string_view line, int systemType, int fieldCount,
                               FTP_ENTRY& entry);
  static FTP_ENTRY ParseListingLine(std::string_view line, int systemType, int fieldCount);
  // The same with the field count of the last listing read.
  FTP_ENTRY ParseListingLine(std::string_view line, int systemType) const;

  // The store rules of a listing: parses the line (without its line end) and decides whether
  // it makes a folder, a file or nothing ("total", empty lines, lines without a name, ".",
  // "..", device lines). True when entry
  // holds a record to store (szType "Folder" or the file's extension, szTypeName empty).
  static bool StoreListingLine(std::string_view line, int systemType, int fieldCount,
                               FTP_ENTRY& entry);

  // Number of blank-separated words of a line.
  static int CountFields(std::string_view line);
  // Sets the field count from the listing file's second line (its first line when it has only
  // one) and returns the number of lines; 0 when the file cannot be opened.
  int CountListingFields(const std::string& path);
  int FieldCount() const { return m_nFieldCount; }
  void SetFieldCount(int count) { m_nFieldCount = count; }

  // Reads a listing file into the remote table (lines read whole, whatever their length) and
  // returns the number of entries. keepGoing is called before each line; when it returns
  // false the remaining lines are skipped and the entries stored so far count. The table is
  // replaced in one reset once the file is read. A file that cannot be opened gives 0 entries.
  int ReadListingFile(const std::string& path, int systemType,
                      const std::function<bool()>& keepGoing = {});
  // The same entries, returned instead of stored.
  std::vector<FTP_ENTRY> ReadListingEntries(const std::string& path, int systemType,
                                            const std::function<bool()>& keepGoing = {});

  // ---- Names ------------------------------------------------------------------------------
  // The text from the first '.' on (a.tar.gz gives .tar.gz, letter case kept), or ".unk" when
  // the name has no '.' or starts with one.
  static std::string GetExtension(const std::string& name);
  // The name a link has on the server: its listed name without the arrow and the target.
  // Other entries: their name.
  static std::string LinkName(const FTP_ENTRY& entry);
  // The last element of a local path: trailing blanks, CR, LF and tabs removed (at least two
  // characters kept), then the text after the last '/' (else the last tab) and the '/' and tab
  // characters that follow it. nullopt when the path has neither.
  static std::optional<std::string> NameFromPath(std::string_view path);

  // ---- Filling ----------------------------------------------------------------------------
  // Replaces the remote table with entries in one reset, every entry given its type name and
  // image: one icon lookup per distinct type. Returns the number of entries.
  int FillRemote(std::vector<FTP_ENTRY> entries);
  // The same on the entries already in the remote table: empties the image lists and the type
  // cache, then sets szTypeName and the image of every row.
  int FillRemoteTypes();
  // Image index cached for the type in the current fill (exact comparison), or -1.
  int FindCachedType(const std::string& type) const;
  const std::vector<TYPE_CACHE_RECORD>& TypeCache() const { return m_typeCache; }
  // Appends one remote row for a file or folder a command has just created. type nullopt:
  // the name's extension. Returns the row, or -1.
  int AddListItem(const std::string& name, std::optional<std::string> type = std::nullopt);

 private:
  struct Table {
    std::vector<FTP_ENTRY> entries;
    std::vector<int> images;
  };
  Table& TableOf(ListTable table) { return table == ListTable::Remote ? m_remote : m_profiles; }
  const Table& TableOf(ListTable table) const {
    return table == ListTable::Remote ? m_remote : m_profiles;
  }
  // The type name and image of one type (through the cache), as a fill gives them.
  int ImageForType(std::string& type, std::string& typeName);
  // A new fill's images: the image lists and the type cache emptied, then one image per entry
  // (the entries get their type names).
  std::vector<int> NewFillImages(std::vector<FTP_ENTRY>& entries);
  void Message(const std::string& text);

  Table m_remote;
  Table m_profiles;
  int m_nFieldCount = 0;
  std::string m_strCountedFile;  // the file CountListingFields read last, and its lines
  int m_nCountedLines = 0;
  std::vector<TYPE_CACHE_RECORD> m_typeCache;
  std::unordered_map<std::string, int> m_typeIndex;  // key -> first record in m_typeCache
  CoreTypeIcons m_coreIcons;
  ITypeIcons* m_pIcons = nullptr;
  IListObserver* m_pObserver = nullptr;
  std::function<void(const std::string&)> m_showMessage;
};

// The one list helper of the process.
CListHelper& TheListHelper();
