// The registry store: two roots, each one REGEDIT4 text file.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Zelvane\Ferrow]
//   "EMAIL"="me@example.org"
//   "LOGFILENAME"="C:\\logs\\ferrow.log"
//
// The current-user root lives in user.reg, the local-machine root in system.reg. Only string
// values are seen; other value lines are kept untouched when the file is saved. Keys and value
// names match without regard to ASCII case, as on Windows; values keep the order of the file,
// so enumeration order is file order and a new value goes to the end of its key.
//
// The program opens existing keys only: SetValue and SetValues fail on a key that does not
// exist. CreateKey is for setup and tests. Every call reads the file again (other programs,
// such as the OEM product, write it too); every change rewrites it through a temporary file
// that is synced and renamed over the old one, so a crash while saving loses nothing. The
// user file is left with mode 0600 by every save, whatever its mode was. A malformed file never
// makes the reader fail: what can be parsed is used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegValue {
  std::string name;
  std::string data;
  bool operator==(const RegValue&) const = default;
};

// One parsed registry file; the reader and writer behind Registry (public for tests and fuzzing).
class RegistryFile {
 public:
  // Parses text; lines that are not understood are kept as they are. rootName is
  // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE": sections under another root are kept but hidden.
  void Parse(std::string_view text, std::string_view rootName);
  std::string Text() const;  // the file again, "REGEDIT4" first

  bool HasKey(std::string_view key) const;
  // The string values of key in file order; false when the key does not exist.
  bool Values(std::string_view key, std::vector<RegValue>* out) const;
  bool Get(std::string_view key, std::string_view name, std::string* out) const;
  // Replaces the value in place or appends it to its key; false when the key does not exist.
  bool Set(std::string_view key, std::string_view name, std::string_view data);
  bool Remove(std::string_view key, std::string_view name);
  // Adds an empty key (with its parents implied, as regedit does); true when it exists after.
  bool AddKey(std::string_view key);
  bool RemoveKey(std::string_view key);  // the key itself; subkeys stay

 private:
  struct Line {
    bool isValue = false;
    RegValue value;   // when isValue
    std::string raw;  // otherwise: the line as it was, continuation lines included
  };
  struct Section {
    std::string header;  // full header line, as written
    std::string key;     // key path below the root; empty when hidden
    bool visible = false;
    bool added = false;  // made by AddKey, not read from the file
    std::vector<Line> lines;
  };
  Section* Find(std::string_view key);
  const Section* Find(std::string_view key) const;

  std::string rootName_ = "HKEY_CURRENT_USER";
  std::string eol_ = "\n";             // line end of lines written anew: the file's own
  std::vector<std::string> preamble_;  // lines before the first section, "REGEDIT4" excluded
  std::vector<Section> sections_;
};

// Where the files are: the folder set with SetFolder, else $FERROW_REGISTRY_DIR, else
//   user.reg:   $XDG_CONFIG_HOME/ferrow/user.reg (~/.config/ferrow/user.reg)
//   system.reg: /etc/ferrow/system.reg when that file exists (a system-wide setup), else
//               beside user.reg (a per-user setup, or no setup at all).
class Registry {
 public:
  Registry();
  // Both files in one folder (tests, portable use). An empty folder restores the defaults.
  void SetFolder(const std::string& folder);
  std::string FilePath(RegistryRoot root) const;

  bool KeyExists(RegistryRoot root, std::string_view key) const;
  bool EnumValues(RegistryRoot root, std::string_view key, std::vector<RegValue>* out) const;
  // false (out unchanged) when the key or the value does not exist.
  bool GetValue(RegistryRoot root, std::string_view key, std::string_view name,
                std::string* out) const;
  // Writes into an existing key only; false when the key is missing or the file cannot be saved.
  bool SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                std::string_view data);
  // Several values in one save, in the order given (all or none reach the file). On failure
  // *error is the errno of the file operation that failed, or 0 when the key does not exist.
  bool SetValues(RegistryRoot root, std::string_view key, const std::vector<RegValue>& values,
                 int* error = nullptr);
  bool DeleteValue(RegistryRoot root, std::string_view key, std::string_view name);
  // Why the value cannot be read, naming the file: "<file> is empty", "... has no key ...";
  // empty when it can.
  std::string Problem(RegistryRoot root, std::string_view key, std::string_view name) const;
  // Setup and tests only: makes the key (and the file and its folder) when missing.
  bool CreateKey(RegistryRoot root, std::string_view key);
  bool DeleteKey(RegistryRoot root, std::string_view key);

 private:
  // Both give the errno of a failure in *error; a file that does not exist gives 0.
  bool Load(RegistryRoot root, RegistryFile* file, int* error = nullptr) const;
  bool Save(RegistryRoot root, const RegistryFile& file, int* error = nullptr) const;
  std::string folder_;  // empty: default locations
};

// The process-wide registry the program uses.
Registry& TheRegistry();

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RegistryRootName(RegistryRoot root);

}  // namespace plat
