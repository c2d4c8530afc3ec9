// Private INI files (the profile file) with the semantics of the platform's profile functions.
//
// Sections and keys match without regard to ASCII case; the first matching section and key
// win. "key=value" lines are trimmed around the key and the value, and a value enclosed in one
// pair of double or single quotes is returned without them. Lines starting with ';' are
// comments. Writing replaces a value in place, appends a new key after the last key of its
// section, puts a new section at the end of the file, and keeps every other line byte for byte
// (line ends included). Saves go through a temporary file that is synced and renamed over the
// old one, which every save leaves with mode 0600 (the profile file holds passwords). Texts with a
// line break (or a key with '=', a section with ']') are refused: they would change other
// entries of the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

class IniFile {
 public:
  // Reads the file; false when it cannot be read (the object is then empty). Load and Save
  // give the errno of a failure in *error.
  bool Load(const std::string& path, int* error = nullptr);
  void Parse(std::string_view text);
  std::string Text() const;
  // Writes the text atomically; the file has mode 0600 afterwards.
  bool Save(const std::string& path, int* error = nullptr) const;

  // false when the section or key does not exist.
  bool Get(std::string_view section, std::string_view key, std::string* out) const;
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> SectionKeys(std::string_view section) const;  // empty when missing

  bool Set(std::string_view section, std::string_view key, std::string_view value);
  bool RemoveKey(std::string_view section, std::string_view key);  // true when it is gone
  bool RemoveSection(std::string_view section);                    // true when it is gone

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\n", "\r\n" or "" for a last line without one
  };
  int FindSection(std::string_view section) const;      // index of the header line, or -1
  int SectionEnd(int header) const;                     // index of the next header or size
  int FindKey(int header, std::string_view key) const;  // index of the key line, or -1
  std::string NewLineEnd() const;

  std::vector<Line> lines_;
  bool bom_ = false;
};

// The platform calls, reading (and for writes, saving) the file each time.
// Value of key in section, or def when the file, section or key is missing.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path);
// Section names, or the keys of one section, in file order.
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path);
std::vector<std::string> GetPrivateProfileSectionKeys(std::string_view section,
                                                      const std::string& path);
// key null removes the section, value null removes the key; creates the file when missing.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& path);

}  // namespace plat
