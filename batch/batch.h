// The backup and restore mode ("/b") and the repository mode ("/r") for the Stowix storage
// product. The logic is Qt-free (ferrow_core); what it shows goes through IBatchHost, which the
// window implements (CQtBatchHost in batch/qt_batch_host.h) and an unattended run replaces by
// standard error (UnattendedBatchHost).
//
// Entry points for start-up:
//   "/r":                 RepositoryMode(session, host)
//   "/b" with a window:   return BatchMode(session, host) as the exit code
//   "/b" unattended:      if (IsUnattendedBatch()) return RunUnattendedBatch(hasR);
//                         call it before any QApplication exists: it needs no display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFtpSession;

// What the batch shows and asks, and the parts of the view it drives. The view operations
// default to nothing, as in an unattended run there is no view.
class IBatchHost {
 public:
  virtual ~IBatchHost() = default;

  // A message box with OK, caption "Ferrow".
  virtual void MessageBox(const std::string& text) = 0;
  // The file error prompt 268 "Error:": true for "Continue"; any other close is "Cancel".
  virtual bool FileErrorPrompt(const std::string& message) = 0;
  // Caption of the transfer progress window "Working..." (shown through the session host).
  virtual void ProgressCaption(const std::string& text) { (void)text; }
  // The engine's own words for why a file failed. The window has shown them in its status
  // bar already; a run nobody watches has to write them down.
  virtual void FailureReason(const std::string& text) { (void)text; }
  // What the run's log must hold though nothing failed (a certificate taken unverified): a
  // "Ferrow: " line on standard error, also where a window is shown.
  virtual void Note(const std::string& text);

  // The view's list control, tool bar and title.
  virtual void EmptyList() {}
  virtual void PopulateRemote() {}  // list the current remote directory into the list
  virtual void AddFolderItem(const std::string& name) { (void)name; }
  virtual void LoadProfileFolder() {}
  virtual void EnableButton(int id, bool enable) {
    (void)id;
    (void)enable;
  }
};

enum BATCH_KIND : int {
  BATCH_BACKUP = 1,
  BATCH_RESTORE = 2,
};

// Exit codes of a batch run.
enum BATCH_EXIT : int {
  BATCH_EXIT_OK = 0,      // every listed file was handled
  BATCH_EXIT_FILES = 1,   // some file failed, or processing stopped early
  BATCH_EXIT_NO_RUN = 2,  // bad OEM values, no list file, no connection, no repository
};

// The OEM key's values (strings as read; defaults as the OEM product documents them).
struct OEM_SETTINGS {
  std::string strAddr;
  std::string strUser;
  std::string strPassword;
  std::string strTitle;  // also written into PROGRAM_SETTINGS::strTitle when present
  std::string strPort = "21";
  std::string strInUse = "0";
  std::string strUseFirewall = "0";
  std::string strRepositoryPath = ".";
  std::string strUseTls = "1";  // "FTPUseTLS": "0" plain, "1" TLS if available, "2" TLS required
  std::string strCertSha256;    // "FTPCertSHA256": the repository's certificate, when not
                                // vouched for by the system's trust store
};

// Reads kOemKey of the current user; values that cannot be read keep their defaults, and
// "FTPTitle" defaults to (and, when present, replaces) ProgramSettings().strTitle.
OEM_SETTINGS LoadOemSettings();
// Checks the values in their fixed order; on the first bad one shows "Missing or incorrect
// value for %s in %s registry key" and returns false.
bool ValidateOemSettings(const OEM_SETTINGS& oem, IBatchHost& host);

// Repository mode: connects to the repository and shows its folder in the view.
void OpenRepository(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem);
// "/r" as start-up runs it: load, validate, OpenRepository.
void RepositoryMode(CFtpSession& session, IBatchHost& host);

// Runs one list file (BATCH_BACKUP or BATCH_RESTORE): connect, process, flush the cache and,
// once the cache holds what the batch did, delete the list file. Returns a BATCH_EXIT value.
int RunBatch(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem,
             const std::string& listPath, int kind);
// The per-line work of RunBatch on an open connection: enters (making it first) the repository
// path and handles every line of the list file. Returns a BATCH_EXIT value.
int ProcessListFile(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem,
                    const std::string& listPath, int kind);
// "/b" as start-up runs it: load, validate, pick "BACKLIST.DAT" or "Restlist.DAT" in
// strProgramDir (letter case ignored), RunBatch. Returns a BATCH_EXIT value.
int BatchMode(CFtpSession& session, IBatchHost& host);

// True when the batch must not wait for anybody: FERROW_UNATTENDED=1, or neither DISPLAY nor
// WAYLAND_DISPLAY is set.
bool IsUnattendedBatch();
// The whole "/b" start-up without a window: loads the settings, makes the "Cache" folder, runs
// the repository mode first when alsoRepository, then BatchMode with hosts that write every
// message to standard error as one line "Ferrow: <text>" and take the default answers; closes
// the connection. Returns a BATCH_EXIT value for the process.
int RunUnattendedBatch(bool alsoRepository = false);

// Drive mapping of list-file paths: drive letter X names the local folder in the user key's
// value "DRIVE_X" (default "/"). "C:\DATA\SUB" with DRIVE_C="/srv/c" is /srv/c/DATA/SUB.
std::string DriveRoot(char driveLetter);
using DriveRootFn = std::function<std::string(char)>;
// The local path of a list-file folder operand ("C:\DATA", "C:"); an absolute Linux path
// stays as it is. Empty when the operand is neither.
std::string LocalFolderOfOperand(const std::string& operand, const DriveRootFn& root = DriveRoot);
// The remote folder (below the repository) of a list-file folder operand: "C:\DATA\SUB" gives
// "C/DATA/SUB"; an absolute Linux path /home/ann gives "ROOT/home/ann". Empty when invalid.
std::string RemoteFolderOfOperand(const std::string& operand);

// One line of a list file as the batch handles it.
struct LIST_ITEM {
  enum Kind {
    FOLDER,              // a 'd' line
    BAD_FOLDER,          // a 'd' line whose operand names no folder
    FILE,                // an 'f' line
    FILE_OF_BAD_FOLDER,  // an 'f' line after a BAD_FOLDER
  };
  Kind kind = FOLDER;
  std::string operand;  // the line from its third character
  bool linuxForm = false;
  // FOLDER: the remote first component ("C", or "ROOT" for Linux paths), the rest of the
  // remote folder below it ("DATA/SUB"; empty for "C:\"), the local folder.
  std::string top;
  std::string below;
  std::string localFolder;
  // FILE: the remote path relative to the repository ("C/DATA/a.txt"), the local path, and
  // the name the cache knows the file by (the list file's own, "C:\DATA\a.txt").
  std::string remotePath;
  std::string localPath;
  std::string cacheName;
};
// The items of a list file's text: lines end with a line feed (a carriage return before it is
// dropped); an unterminated last line, lines of other kinds and 'f' lines before the first
// 'd' line give no item. Pure apart from root.
std::vector<LIST_ITEM> ReadListFile(const std::string& text, const DriveRootFn& root = DriveRoot);
// The path of the list file in folder (strProgramDir) whose name matches
// name without regard to letter case; empty when there is none.
std::string FindListFile(const std::string& folder, const std::string& name);
