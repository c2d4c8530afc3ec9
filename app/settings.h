// The program's settings records and the registry store behind them.
//
// Both records are process-wide (ProgramSettings(), FirewallSettings()); tests reset them by
// assigning a default-constructed record. The loaders read the registry of plat::TheRegistry().
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

enum TRANSFER_MODE : char {
  TM_ASCII = 'A',
  TM_BINARY = 'I',
  TM_L8 = 'L',
  TM_AUTO = 'F',
  TM_PROMPT = 'P',
};

enum VIEW_STYLE : int {
  VIEW_ICON = 0,
  VIEW_REPORT = 1,
  VIEW_SMALLICON = 2,
  VIEW_LIST = 3,
};

struct PROGRAM_SETTINGS {
  std::string strProgramDir;  // ends with '/'
  std::string strProfileIndex;
  std::string strDefaultDir;
  std::string strTitle;
  int nViewStyle = VIEW_ICON;
  std::string strTransMode;
  char cTransferMode = TM_BINARY;
  std::string strEmail;
  int nRecvBytes = 4096;
  int nRetry = 3;
  int nSendBytes = 512;
  int bLog = 0;
  std::string strLogFile;
  int bSound = 0;
  int bSaveOnDoubleClick = 0;
  int bViewOnDoubleClick = 0;

  // Ferrow's own additions, in the user key.
  int nTimeLimit = 60;         // "TIMELIMIT": seconds any network wait may last
  std::string strReportHost;   // "REPORTHOST": unsupported-system report server; empty: none
  std::string strReportEmail;  // "REPORTEMAIL": anonymous password on that server
  int bTranscript = 0;         // "TRANSCRIPT": the transcript pane shows (View > Transcript)
  // What the window looked like when it was last closed (SaveWindowState).
  std::string strWindowSize;    // "WINDOWSIZE": "WIDTHxHEIGHT" of the main window
  int nLastViewStyle = -1;      // "VIEWSTYLE": the view style shown; -1: none, DEFVIEW holds
  std::string strColumnWidths;  // "COLUMNWIDTHS": the detail columns' widths, "180,75,..."
  int bPassive = 1;             // "PASSIVE": data connections open in passive mode first
  int bUseList = 0;             // "USELIST": folders are listed with LIST even where MLSD is known
  int bKeepTimes = 1;           // "KEEPTIMES": downloads take the server's modification time
  int nKeepAlive = 60;          // "KEEPALIVE": seconds of idle before a NOOP; 0: none
  int nConnections = 2;         // "CONNECTIONS": sessions a multi-file transfer uses, 1 to 10
};

// "CONNECTIONS" as a transfer uses it: 1 to 10.
int TransferConnections(const PROGRAM_SETTINGS& settings);

struct FIREWALL_SETTINGS {
  std::string strGateHost;
  std::string strGateUser;
  std::string strGatePassword;  // decoded; only ever what the registry holds or the page took
  std::string strGatePort;
  int nGateType = 0;
  // Typed at the gateway prompt: serves the retries of one connection sequence and is dropped
  // by the next load (every sequence through the gateway starts with one). Never stored, never
  // shown on the Firewall page.
  std::string strTypedGatePassword;
};

PROGRAM_SETTINGS& ProgramSettings();
FIREWALL_SETTINGS& FirewallSettings();

// Registry keys of the store.
inline constexpr const char* kAppPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Ferrow.EXE";
inline constexpr const char* kMachineKey = "SOFTWARE\\Zelvane\\Ferrow\\v2.0s";
inline constexpr const char* kUserKey = "Software\\Zelvane\\Ferrow";
inline constexpr const char* kHistoryKey = "Software\\Zelvane\\Ferrow\\History";
inline constexpr const char* kOemKey = "Software\\Orvant\\Tamble1.0\\FTPSETUP";

void LoadProgramSettings();
// When setup named no program folder, the per-user data folder serves, so the listing cache
// and the list files never land in whatever the working directory happens to be.
void UseDefaultProgramDir();
void LoadFirewallSettings();
// Both write their values in one save and report whether it reached the disk; on failure
// *why (when given) says what stopped it: the system's text ("No space left on device") or
// that the key does not exist. The settings in memory stay as they are either way.
bool SavePreferences(std::string* why = nullptr);
// Remembers whether the transcript shows: written at once, apart from the Preferences.
bool SaveTranscriptShown(bool shown);
// Writes the window's size, view style and column widths as they are in ProgramSettings().
bool SaveWindowState();
// "WIDTHxHEIGHT" and back; nullopt for text that is not two sizes from 1 to 100000.
std::string WindowSizeText(int width, int height);
std::optional<std::pair<int, int>> ParseWindowSize(const std::string& text);
// The column widths as "180,75,...", and back: a width that is missing or not a number from
// 1 to 100000 stays as it is in widths.
std::string ColumnWidthsText(const std::vector<int>& widths);
void ParseColumnWidths(const std::string& text, std::vector<int>& widths);
bool SaveFirewallSettings(bool savePassword, std::string* why = nullptr);

enum class RegRoot { CurrentUser, LocalMachine };
// Reads one string value; false (out unchanged) when the key or value cannot be read.
bool ReadRegString(const std::string& key, const std::string& valueName, std::string& out,
                   RegRoot root = RegRoot::CurrentUser);

std::string EncodePassword(const std::string& user, const std::string& password);
std::string DecodePassword(const std::string& user, const std::string& text);

// "DEFVIEW" texts and the status bar texts of the transfer modes.
const char* ViewStyleText(int style);
const char* TransferModeText(char mode);
