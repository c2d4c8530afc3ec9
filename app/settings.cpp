#include "app/settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"

using plat::RegistryRoot;
using plat::RegValue;

namespace {

// How a setting's registry text becomes its field, and back.
enum class Kind {
  Text,       // copied as is
  Number,     // decimal conversion; saved as decimal text
  Choice,     // decimal conversion; saved as decimal text, none chosen (0) as the empty text
  Flag,       // decimal conversion; saved as "1" or "0"
  ViewStyle,  // "DEFVIEW" rules
  TransMode,  // "TRANSMODE" rules: the text, and the mode letter it contains
  Password,   // stored encoded ("GatePassWord")
};

template <class Record>
struct Setting {
  const char* name;  // registry value name
  Kind kind;
  std::string Record::*text = nullptr;  // Text, TransMode, Password
  int Record::*number = nullptr;        // Number, Flag, ViewStyle
  // Ferrow's own values match their exact name (a value named "REPORTEMAIL" must not count as
  // "EMAIL"); the others match any value name that contains them.
  bool exact = false;
  bool saved = true;  // written by the saver, in table order
};

using P = PROGRAM_SETTINGS;
using F = FIREWALL_SETTINGS;

// Defaults are those of the records themselves.
constexpr Setting<P> kAppPathSettings[] = {
    {"Path", Kind::Text, &P::strProgramDir},
};

constexpr Setting<P> kMachineSettings[] = {
    {"INI File", Kind::Text, &P::strProfileIndex},
    {"DEFDWNDIR", Kind::Text, &P::strDefaultDir},
    {"FTPTitle", Kind::Text, &P::strTitle},
};

// In the order SavePreferences writes them.
constexpr Setting<P> kUserSettings[] = {
    {"EMAIL", Kind::Text, &P::strEmail},
    {"SAVEDOWNLOAD", Kind::Flag, nullptr, &P::bSaveOnDoubleClick},
    {"SOUND", Kind::Flag, nullptr, &P::bSound},
    {"DEFVIEW", Kind::ViewStyle, nullptr, &P::nViewStyle},
    {"CHKLOG", Kind::Flag, nullptr, &P::bLog},
    {"VIEWDOWNLOAD", Kind::Flag, nullptr, &P::bViewOnDoubleClick},
    {"LOGFILENAME", Kind::Text, &P::strLogFile},
    {"RECVBYTES", Kind::Number, nullptr, &P::nRecvBytes},
    {"SNDVBYTES", Kind::Number, nullptr, &P::nSendBytes},
    {"TRANSMODE", Kind::TransMode, &P::strTransMode},
    {"Retry", Kind::Number, nullptr, &P::nRetry, false, false},  // shown, never written
    {"TIMELIMIT", Kind::Number, nullptr, &P::nTimeLimit, true, false},
    {"REPORTHOST", Kind::Text, &P::strReportHost, nullptr, true, false},
    {"REPORTEMAIL", Kind::Text, &P::strReportEmail, nullptr, true, false},
    {"TRANSCRIPT", Kind::Flag, nullptr, &P::bTranscript, true, false},
    {"WINDOWSIZE", Kind::Text, &P::strWindowSize, nullptr, true, false},
    {"VIEWSTYLE", Kind::ViewStyle, nullptr, &P::nLastViewStyle, true, false},
    {"COLUMNWIDTHS", Kind::Text, &P::strColumnWidths, nullptr, true, false},
    {"PASSIVE", Kind::Flag, nullptr, &P::bPassive, true},
    {"USELIST", Kind::Flag, nullptr, &P::bUseList, true},
    {"KEEPTIMES", Kind::Flag, nullptr, &P::bKeepTimes, true},
    {"KEEPALIVE", Kind::Number, nullptr, &P::nKeepAlive, true},
    {"CONNECTIONS", Kind::Number, nullptr, &P::nConnections, true},
};

// Written when the window closes, apart from the Preferences.
constexpr const char* kWindowStateNames[] = {"WINDOWSIZE", "VIEWSTYLE", "COLUMNWIDTHS"};

// In the order SaveFirewallSettings writes them.
constexpr Setting<F> kFirewallSettings[] = {
    {"GateUserID", Kind::Text, &F::strGateUser},
    {"GatePassWord", Kind::Password, &F::strGatePassword},
    {"GateHost", Kind::Text, &F::strGateHost},
    {"GatePort", Kind::Text, &F::strGatePort},
    {"GateType", Kind::Choice, nullptr, &F::nGateType},
};

// atoi with a defined result: leading blanks, a sign, digits; 0 when there are none.
int DecimalValue(const std::string& text) {
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

int ViewStyleFrom(const std::string& text) {
  if (Contains(text, "LIST")) return VIEW_LIST;
  if (Contains(text, "LARGE")) return VIEW_ICON;
  if (Contains(text, "SMALL")) return VIEW_SMALLICON;
  if (Contains(text, "DETAIL")) return VIEW_REPORT;
  return VIEW_ICON;
}

char TransferModeFrom(const std::string& text) {
  for (char mode : {TM_ASCII, TM_BINARY, TM_AUTO, TM_L8, TM_PROMPT})
    if (text.find(mode) != std::string::npos) return mode;
  return TM_BINARY;
}

template <class Record>
void Assign(const Setting<Record>& s, const std::string& data, Record& r) {
  switch (s.kind) {
    case Kind::Text:
    case Kind::Password:
      r.*s.text = data;
      break;
    case Kind::Number:
    case Kind::Choice:
    case Kind::Flag:
      r.*s.number = DecimalValue(data);
      break;
    case Kind::ViewStyle:
      r.*s.number = ViewStyleFrom(data);
      break;
    case Kind::TransMode:
      r.*s.text = data;
      if constexpr (std::is_same_v<Record, PROGRAM_SETTINGS>)
        r.cTransferMode = TransferModeFrom(data);
      break;
  }
}

// Enumerates the key and gives every value to each setting whose name it contains; of several
// matching values the last one in the key wins. A missing key contributes nothing. Returns the
// settings that were assigned.
template <class Record>
std::vector<const Setting<Record>*> LoadKey(RegistryRoot root, const char* key,
                                            std::span<const Setting<Record>> table, Record& r) {
  std::vector<const Setting<Record>*> assigned;
  std::vector<RegValue> values;
  if (!plat::TheRegistry().EnumValues(root, key, &values)) return assigned;
  for (const RegValue& v : values) {
    const Setting<Record>* own = nullptr;
    for (const auto& s : table)
      if (s.exact && v.name == s.name) own = &s;
    for (const auto& s : table) {
      bool match = own != nullptr ? &s == own : !s.exact && Contains(v.name, s.name);
      if (!match) continue;
      Assign(s, v.data, r);
      assigned.push_back(&s);
    }
  }
  return assigned;
}

template <class Record>
std::string Format(const Setting<Record>& s, const Record& r, bool savePassword) {
  switch (s.kind) {
    case Kind::Text:
    case Kind::TransMode:
      return r.*s.text;
    case Kind::Number:
      return std::to_string(r.*s.number);
    case Kind::Choice:
      return r.*s.number != 0 ? std::to_string(r.*s.number) : std::string();
    case Kind::Flag:
      return r.*s.number != 0 ? "1" : "0";
    case Kind::ViewStyle:
      return ViewStyleText(r.*s.number);
    case Kind::Password:
      if constexpr (std::is_same_v<Record, FIREWALL_SETTINGS>)
        return savePassword ? EncodePassword(r.strGateUser, r.*s.text) : std::string();
      return {};
  }
  return {};
}

// Writes the saved settings in table order, in one save; nothing when the key does not exist.
template <class Record>
bool SaveKey(const char* key, std::span<const Setting<Record>> table, const Record& r,
             bool savePassword, std::string* why) {
  std::vector<RegValue> values;
  for (const auto& s : table)
    if (s.saved) values.push_back({s.name, Format(s, r, savePassword)});
  int error = 0;
  if (plat::TheRegistry().SetValues(RegistryRoot::CurrentUser, key, values, &error)) return true;
  if (why != nullptr) {
    *why = error != 0
               ? std::generic_category().message(error)
               : std::string("the key ") + plat::RegistryRootName(RegistryRoot::CurrentUser) +
                     "\\" + key + " does not exist";
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsAnonymous(const std::string& user) {
  return user == "anonymous";
}

}  // namespace

int TransferConnections(const PROGRAM_SETTINGS& settings) {
  return std::clamp(settings.nConnections, 1, 10);
}

PROGRAM_SETTINGS& ProgramSettings() {
  static PROGRAM_SETTINGS settings;
  return settings;
}

FIREWALL_SETTINGS& FirewallSettings() {
  static FIREWALL_SETTINGS settings;
  return settings;
}

void LoadProgramSettings() {
  PROGRAM_SETTINGS& s = ProgramSettings();
  LoadKey<P>(RegistryRoot::LocalMachine, kAppPathsKey, kAppPathSettings, s);
  LoadKey<P>(RegistryRoot::LocalMachine, kMachineKey, kMachineSettings, s);
  LoadKey<P>(RegistryRoot::CurrentUser, kUserKey, kUserSettings, s);
  // File names are appended to the program folder directly.
  if (!s.strProgramDir.empty() && s.strProgramDir.back() != '/') s.strProgramDir += '/';
}

void UseDefaultProgramDir() {
  PROGRAM_SETTINGS& s = ProgramSettings();
  if (s.strProgramDir.empty()) s.strProgramDir = plat::UserDataDir();
}

void LoadFirewallSettings() {
  FIREWALL_SETTINGS& f = FirewallSettings();
  // A password comes from the registry or not at all: one left in memory would be used by
  // the next login and offered for saving by the Firewall page.
  f.strGatePassword.clear();
  f.strTypedGatePassword.clear();
  auto assigned = LoadKey<F>(RegistryRoot::CurrentUser, kUserKey, kFirewallSettings, f);
  // Decoded once the whole key is read, so the password goes with this key's user id whatever
  // the order of the values.
  for (const auto* s : assigned) {
    if (s->kind == Kind::Password && !f.strGatePassword.empty()) {
      f.strGatePassword = DecodePassword(f.strGateUser, f.strGatePassword);
      break;
    }
  }
}

bool SavePreferences(std::string* why) {
  return SaveKey<P>(kUserKey, kUserSettings, ProgramSettings(), false, why);
}

bool SaveFirewallSettings(bool savePassword, std::string* why) {
  return SaveKey<F>(kUserKey, kFirewallSettings, FirewallSettings(), savePassword, why);
}

bool ReadRegString(const std::string& key, const std::string& valueName, std::string& out,
                   RegRoot root) {
  RegistryRoot r =
      root == RegRoot::CurrentUser ? RegistryRoot::CurrentUser : RegistryRoot::LocalMachine;
  return plat::TheRegistry().GetValue(r, key, valueName, &out);
}

std::string EncodePassword(const std::string& user, const std::string& password) {
  if (IsAnonymous(user)) return password;
  std::string out;
  out.reserve(password.size() * 2);
  for (std::size_t i = 0; i < password.size(); ++i) {
    // Taken modulo 256 so that every length and every byte fits two digits.
    unsigned v = (static_cast<unsigned char>(password[i]) + i) & 0xFFu;
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", v);
    out += pair;
  }
  return out;
}

std::string DecodePassword(const std::string& user, const std::string& text) {
  if (IsAnonymous(user)) return text;
  // Text that is not pairs of hex digits was never encoded: it is returned as it stands.
  if (text.size() % 2 != 0) return text;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t p = 0; p < text.size() / 2; ++p) {
    int hi = HexDigit(text[2 * p]);
    int lo = HexDigit(text[2 * p + 1]);
    if (hi < 0 || lo < 0) return text;
    out += static_cast<char>((hi * 16 + lo - static_cast<int>(p % 256) + 256) % 256);
  }
  return out;
}

const char* ViewStyleText(int style) {
  switch (style) {
    case VIEW_REPORT:
      return "DETAIL";
    case VIEW_SMALLICON:
      return "SMALL";
    case VIEW_LIST:
      return "LIST";
    default:
      return "LARGE";
  }
}

const char* TransferModeText(char mode) {
  switch (mode) {
    case TM_ASCII:
      return "ASCII Mode";
    case TM_BINARY:
      return "Binary Mode";
    case TM_L8:
      return "L 8 Mode";
    case TM_AUTO:
      return "Auto Detect";
    case TM_PROMPT:
      return "Prompt For Mode";
    default:
      return "";
  }
}

bool SaveTranscriptShown(bool shown) {
  ProgramSettings().bTranscript = shown ? 1 : 0;
  return plat::TheRegistry().SetValue(plat::RegistryRoot::CurrentUser, kUserKey, "TRANSCRIPT",
                                      shown ? "1" : "0");
}

bool SaveWindowState() {
  std::vector<RegValue> values;
  for (const char* name : kWindowStateNames)
    for (const auto& s : kUserSettings)
      if (std::string_view(s.name) == name)
        values.push_back({s.name, Format(s, ProgramSettings(), false)});
  return plat::TheRegistry().SetValues(RegistryRoot::CurrentUser, kUserKey, values, nullptr);
}

namespace {

// A whole decimal number from 1 to 100000 and nothing else; 0 otherwise.
int SizeNumber(std::string_view text) {
  if (text.empty() || text.size() > 6) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= 100000 ? v : 0;
}

}  // namespace

std::string WindowSizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::optional<std::pair<int, int>> ParseWindowSize(const std::string& text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const int w = SizeNumber(std::string_view(text).substr(0, x));
  const int h = SizeNumber(std::string_view(text).substr(x + 1));
  if (w == 0 || h == 0) return std::nullopt;
  return std::make_pair(w, h);
}

std::string ColumnWidthsText(const std::vector<int>& widths) {
  std::string text;
  for (int w : widths) {
    if (!text.empty()) text += ',';
    text += std::to_string(w);
  }
  return text;
}

void ParseColumnWidths(const std::string& text, std::vector<int>& widths) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < widths.size() && start <= text.size(); ++i) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (const int w = SizeNumber(std::string_view(text).substr(start, end - start)); w > 0)
      widths[i] = w;
    start = end + 1;
  }
}
