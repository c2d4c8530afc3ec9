#include "batch/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "app/command_ids.h"
#include "app/local_files.h"
#include "app/settings.h"
#include "batch/lumbrel/lumbrel.h"
#include "batch/unattended_host.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_service.h"
#include "ftp/resume_record.h"
#include "ftp/transfer_queue.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/socket.h"

namespace {

// Tool bar buttons of a connection: Disconnect, Abort, Up One Level, Download, Upload,
// Properties, Delete; then Refresh and Connect.
constexpr int kConnectionButtons[] = {ID_DISCONNECT, ID_ABORT,   ID_UP_ONE_LEVEL,
                                      ID_DOWNLOAD,   ID_UPLOAD,  ID_PROPERTIES,
                                      ID_DELETE,     ID_REFRESH, ID_CONNECT};

// The remote first component of folders given as absolute Linux paths.
constexpr const char* kLinuxRootFolder = "ROOT";

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDriveOperand(const std::string& operand) {
  return operand.size() >= 2 && IsDriveLetter(operand[0]) && operand[1] == ':' &&
         (operand.size() == 2 || operand[2] == '\\' || operand[2] == '/');
}

bool IsLinuxOperand(const std::string& operand) {
  return !operand.empty() && operand[0] == '/';
}

void StripTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// True when the session had been lost and is connected again.
bool ReconnectedAfterLoss(CFtpSession& session) {
  return session.CanReconnect() && session.Reconnect() == 0;
}

// "FTPAddr" with the repository's port, as the session's Connect reads "host:port". An IPv6
// address, bare or in brackets, gets its brackets: "::1" and "2121" are "[::1]:2121".
std::string ConnectTarget(const OEM_SETTINGS& oem) {
  std::string name;
  unsigned short ownPort = 0;
  if (!plat::SplitHostPort(oem.strAddr, &name, &ownPort)) name = oem.strAddr;
  if (oem.strPort.empty()) return plat::JoinHostPort(name, ownPort);
  return plat::JoinHostPort(name, 0) + ":" + oem.strPort;
}

bool IsPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}

// The lines of a list file that end with a line feed, a carriage return before it removed.
std::vector<std::string> ListFileLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// A file operand names one file inside its folder line's folder: no ".." step out of it, no
// NUL (the local name would end early and name another file), and a name at the end.
bool NamesFileInFolder(const std::string& operand, bool linuxForm) {
  if (operand.find('\0') != std::string::npos) return false;
  std::string path = operand;
  if (!linuxForm) ToSlashes(path);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) return !part.empty() && part != ".";
    start = end + 1;
  }
}

bool IsDataConnectionFailure(const std::string& cause) {
  return cause.rfind("No Data Connection", 0) == 0 || cause == "Unable To Open A Data Connection";
}

// Files in a row that got no data connection before the batch gives up: past that the server
// (or a firewall on the way) will not send any, and every further file would wait the whole
// time limit for nothing.
constexpr int kDataFailuresToStop = 2;

const char* KindOfNonFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no file";
}

// A file to back up, opened without waiting (open blocks on a FIFO for ever) and examined
// through that descriptor. Only a regular file may go: a folder read as a file would
// store an empty copy over the good one.
struct BackupSource {
  bool missing = false;
  std::string refusal;  // why it cannot be backed up; empty when it can
  FILETIME64 time = 0;
  std::uint64_t size = 0;
  mode_t mode = 0;  // the permission bits, recorded for a restore of a file that is gone
};

BackupSource ExamineBackupSource(const std::string& path) {
  BackupSource source;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    source.missing = errno == ENOENT || errno == ENOTDIR;
    source.refusal = FormatText("Unable To Open %s", path.c_str());
    return source;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    source.refusal = FormatText("Unable To Open %s", path.c_str());
  } else if (!S_ISREG(st.st_mode)) {
    source.refusal = FormatText("it is %s, not a regular file.", KindOfNonFile(st.st_mode));
  } else {
    source.time = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    source.size = static_cast<std::uint64_t>(st.st_size);
    source.mode = st.st_mode & 0777;
  }
  ::close(fd);
  return source;
}

// A restore downloads to a temporary beside the file: ".NAME.ferrow-restore", the same name
// every run, so that a download a killed run left is resumed by the next run of that file.
// Every temporary is recorded in the program folder's Restores.lst before it is made: only
// what is recorded there is ever removed as a leftover, never a user's file of that look.
constexpr const char* kRestoreRecord = "Restores.lst";
constexpr const char* kRestoreSuffix = ".ferrow-restore";
// Room the engine needs beside the temporary for its own names of it (".TEMP.<key>.part").
constexpr std::size_t kEngineNameRoom = 1 + 200 + 1 + 16 + 5;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The restore's own temporary of target; empty where the path would be too long.
std::string RestoreTempOf(const std::string& target) {
  const std::string folder = FolderName(target);
  const std::string name = "." + BaseName(target).substr(0, 200) + kRestoreSuffix;
  if (folder.size() + 1 + std::max(name.size(), kEngineNameRoom) >= PATH_MAX) return {};
  return JoinPath(folder, name);
}

bool IsHexText(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A regular file of this user that nobody holds and nobody wrote since `before`, removed.
bool RemoveIfLeftOver(const std::string& path, const timespec& before) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool old = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                   (st.st_mtim.tv_sec < before.tv_sec ||
                    (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec < before.tv_nsec));
  const bool removed = old && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

// What the engine left of a download to temp: its partial (".TEMP.<key>.part") and its
// temporary (".TEMP.<hex>.tmp"); the names derive from temp, which is the restore's own.
void RemoveEngineLeftovers(const std::string& temp, const timespec& before) {
  const std::string folder = FolderName(temp);
  const std::string prefix = "." + BaseName(temp).substr(0, 200) + ".";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const bool partial =
        rest.size() == 16 + 5 && rest.ends_with(".part") && IsHexText(rest.substr(0, 16));
    const bool temporary =
        rest.size() == 12 + 4 && rest.ends_with(".tmp") && IsHexText(rest.substr(0, 12));
    if (partial || temporary) RemoveIfLeftOver(JoinPath(folder, e->d_name), before);
  }
}

// The record of restores' temporaries, read and changed under its own lock: several runs
// may restore at once.
class CRestoreRecord {
 public:
  void Open(const std::string& programDir, const timespec& started) {
    m_started = started;
    m_path = programDir.empty() ? std::string() : programDir + kRestoreRecord;
    Edit([&](std::vector<std::string>& lines) {
      m_earlier.insert(lines.begin(), lines.end());
      return false;
    });
  }
  // A temporary left by an earlier run: it and the engine's leftovers of it go, unless its
  // run still holds it. True when the name is free for this run.
  bool Reclaim(const std::string& temp) {
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0) return errno == ENOENT;
    return m_earlier.count(temp) != 0 && RemoveIfLeftOver(temp, m_started);
  }
  bool Note(const std::string& temp) {
    if (temp.find('\n') != std::string::npos) return false;
    return Edit([&](std::vector<std::string>& lines) {
      lines.push_back(temp);
      return true;
    });
  }
  // Every recorded temporary nobody holds goes with what the engine left of it; the record
  // keeps the others.
  void Sweep() {
    if (m_path.empty()) return;
    Edit([&](std::vector<std::string>& lines) {
      std::vector<std::string> kept;
      std::set<std::string> seen;
      for (const std::string& temp : lines) {
        if (temp.empty() || temp[0] != '/' || !seen.insert(temp).second) continue;
        if (!BaseName(temp).ends_with(kRestoreSuffix) && !BaseName(temp).ends_with(".tmp"))
          continue;  // not a name the batch makes: nothing to do with it
        struct stat st {};
        if (::lstat(temp.c_str(), &st) == 0 && !RemoveIfLeftOver(temp, m_started)) {
          kept.push_back(temp);
          continue;
        }
        RemoveEngineLeftovers(temp, m_started);
      }
      const bool changed = kept != lines;
      lines = std::move(kept);
      return changed;
    });
  }

 private:
  // fn gets the lines and says whether it changed them; they are written back then.
  template <class Fn>
  bool Edit(Fn fn) {
    return !m_path.empty() && plat::EditLineFile(m_path, fn);
  }

  std::string m_path;
  timespec m_started{};
  std::set<std::string> m_earlier;  // what earlier runs recorded
};

// The mode a restored file gets when there is no file to take it from: the one the backup
// recorded, else one only its owner can read. Never set-id bits.
mode_t ModeForRestoreOf(const std::string& cacheName) {
  unsigned recorded = 0;
  if (CacheDLL_fGetFileMode(cacheName.c_str(), &recorded) != 0) return recorded & 0777;
  return 0600;
}

// A placeholder at a temporary name the record has: made new, locked while this run uses it.
int OpenRestorePlaceholder(const std::string& temp, mode_t mode) {
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  ::fchmod(fd, mode);  // not narrowed by the umask
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Access to the repository was refused: the session ends as a disconnect would end it.
void EndDeniedSession(CFtpSession& session, IBatchHost& host) {
  host.MessageBox("You Do Not Have Premissions To Create A Folder On Remote Host");
  session.Quit();
  host.EmptyList();
  for (int id : kConnectionButtons) host.EnableButton(id, id == ID_CONNECT);
  host.LoadProfileFolder();
  session.SetFrameTitle("%s", ProgramSettings().strTitle.c_str());
}

}  // namespace

void IBatchHost::Note(const std::string& text) {
  WriteUnattendedLine(stderr, text);
}

OEM_SETTINGS LoadOemSettings() {
  OEM_SETTINGS oem;
  PROGRAM_SETTINGS& settings = ProgramSettings();
  oem.strTitle = settings.strTitle;
  ReadRegString(kOemKey, "FTPAddr", oem.strAddr);
  ReadRegString(kOemKey, "FTPUser", oem.strUser);
  ReadRegString(kOemKey, "FTPPW", oem.strPassword);
  if (ReadRegString(kOemKey, "FTPTitle", oem.strTitle)) settings.strTitle = oem.strTitle;
  ReadRegString(kOemKey, "FTPPort", oem.strPort);
  ReadRegString(kOemKey, "FTPInUse", oem.strInUse);
  ReadRegString(kOemKey, "FTPUseFW", oem.strUseFirewall);
  ReadRegString(kOemKey, "FTPRepositoryPath", oem.strRepositoryPath);
  ReadRegString(kOemKey, "FTPUseTLS", oem.strUseTls);
  ReadRegString(kOemKey, "FTPCertSHA256", oem.strCertSha256);
  return oem;
}

bool ValidateOemSettings(const OEM_SETTINGS& oem, IBatchHost& host) {
  const char* bad = nullptr;
  if (oem.strAddr.empty())
    bad = "FTPAddr";
  else if (oem.strUser.empty())
    bad = "FTPUser";
  else if (oem.strPassword.empty())
    bad = "FTPPW";
  else if (oem.strTitle.empty())
    bad = "FTPTitle";
  else if (!IsPortNumber(oem.strPort))  // the port is used for the connection
    bad = "FTPPort";
  else if (oem.strInUse != "1")
    bad = "FTPInUse";
  else if (oem.strUseFirewall != "0" && oem.strUseFirewall != "1")
    bad = "FTPUseFW";
  else if (oem.strRepositoryPath.empty())
    bad = "FTPRepositoryPath";
  else if (oem.strUseTls != "0" && oem.strUseTls != "1" && oem.strUseTls != "2")
    bad = "FTPUseTLS";
  else if (!oem.strCertSha256.empty() && NormalFingerprint(oem.strCertSha256).empty())
    bad = "FTPCertSHA256";
  if (bad == nullptr) return true;
  host.MessageBox(FormatText("Missing or incorrect value for %s in %s registry key", bad, kOemKey));
  return false;
}

namespace {

// The data mode that worked for each repository server, kept in Ferrow's own file in the
// program folder so that the next run starts with it: one line per server, "HOST:PORT MODE".
constexpr char kDataModesFile[] = "DataModes.ftp";

std::string DataModesPath() {
  return ProgramSettings().strProgramDir + kDataModesFile;
}

// The lines of the file, each split into its server and its mode.
std::vector<std::pair<std::string, std::string>> ReadDataModes() {
  std::vector<std::pair<std::string, std::string>> modes;
  std::string text;
  if (!plat::ReadWholeFile(DataModesPath(), &text)) return modes;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) continue;
    const std::string mode = line.substr(blank + 1);
    if (mode == "ACTIVE" || mode == "PASSIVE") modes.emplace_back(line.substr(0, blank), mode);
  }
  return modes;
}

// The mode kept for the repository's server, else the Preferences setting ("AUTO"); a mode a
// fallback finds is kept for the next run.
std::string KeptDataMode(const std::string& server) {
  std::string kept = "AUTO";
  for (const auto& [name, mode] : ReadDataModes())
    if (name == server) kept = mode;
  return kept;
}

void KeepDataMode(const std::string& server, DataMode found) {
  auto modes = ReadDataModes();
  std::erase_if(modes, [&server](const auto& m) { return m.first == server; });
  modes.emplace_back(server, DataModeKey(found));
  std::string text;
  for (const auto& [name, mode] : modes) text += name + " " + mode + "\n";
  plat::WriteFileAtomic(DataModesPath(), text, 0600);
}

// How the batch reaches the repository. With "FTPUseTLS"="2" it trusts no certificate by
// itself: only the store's, or the one "FTPCertSHA256" names. In a run of "TLS if available"
// (the key "1" or none) TLS never fails what plain FTP would do: a certificate nobody vouched
// for is taken, encrypted but unverified; the window's repository mode asks instead.
ConnectionOptions OemConnectionOptions(const CFtpSession& session, const OEM_SETTINGS& oem,
                                       bool run) {
  ConnectionOptions options;
  options.host = ConnectTarget(oem);
  options.user = oem.strUser;
  options.password = oem.strPassword;
  // The repository has no profile: the mode kept for its server, else the Preferences
  // setting; a mode a fallback finds is kept for the next run.
  options.dataMode = KeptDataMode(options.host);
  options.keepDataMode = [server = options.host](DataMode found) { KeepDataMode(server, found); };
  options.tls = TlsModeFromKey(oem.strUseTls == "0"   ? "PLAIN"
                               : oem.strUseTls == "2" ? "REQUIRE"
                                                      : "AUTO");
  options.pinnedSha256 = oem.strCertSha256;
  options.takeUntrusted = run && options.tls == TlsMode::Auto;
  // "FTPUseFW" is the OEM product's switch only: the session's gateway choice stands.
  options.useGateway = session.m_bFirewall != 0;
  return options;
}

}  // namespace

void OpenRepository(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem) {
  if (session.ConnectSequence(OemConnectionOptions(session, oem, false)) != 0) return;
  host.EmptyList();
  // One change of directory, nothing created; '\' separated paths are sent with '/'.
  std::string path = oem.strRepositoryPath;
  ToSlashes(path);
  session.ChangeDir(path);
  host.PopulateRemote();
  for (int id : kConnectionButtons) host.EnableButton(id, id != ID_REFRESH && id != ID_CONNECT);
  session.SetFrameTitle("%s -%s", oem.strAddr.c_str(), ProgramSettings().strTitle.c_str());
  session.MarkConnected(oem.strAddr);
}

void RepositoryMode(CFtpSession& session, IBatchHost& host) {
  OEM_SETTINGS oem = LoadOemSettings();
  if (ValidateOemSettings(oem, host)) OpenRepository(session, host, oem);
}

int RunBatch(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem,
             const std::string& listPath, int kind) {
  if (session.ConnectSequence(OemConnectionOptions(session, oem, true)) == 0) {
    host.EmptyList();
    host.PopulateRemote();
    for (int id : kConnectionButtons) host.EnableButton(id, id == ID_ABORT);
    session.SetFrameTitle("%s -%s", oem.strAddr.c_str(), ProgramSettings().strTitle.c_str());
    session.MarkConnected(oem.strAddr);
    if (const CertificateInfo& taken = session.UnverifiedCertificate(); !taken.sha256.empty())
      host.Note(
          FormatText("The certificate of %s (%s) is not verified: the run goes on "
                     "encrypted. Set %s to %s in %s to trust it",
                     oem.strAddr.c_str(), taken.problem.c_str(), "FTPCertSHA256",
                     taken.sha256.c_str(), kOemKey));
  }
  if (!session.m_bConnected) {
    if (!session.m_szLastError.empty()) host.FailureReason(session.m_szLastError);
    if (const std::string& sha = session.RefusedCertificate().sha256; !sha.empty())
      host.FailureReason(FormatText("Set %s to %s in %s to trust the certificate of %s",
                                    "FTPCertSHA256", sha.c_str(), kOemKey, oem.strAddr.c_str()));
    host.MessageBox("Backup Can Not Continue, Unable to Connected to Remote System");
    return BATCH_EXIT_NO_RUN;
  }

  session.Host().ProgressShow(true);
  host.ProgressCaption("Copying files to Stowix repository");
  session.Host().ConnectingShow(false);

  int result = ProcessListFile(session, host, oem, listPath, kind);

  // The list file is the only record of what this batch did until the cache holds it. A run
  // that could not start because the connection was lost on the way (made again, and lost
  // again) did nothing of it: the list stays for the next run. A refusal is the set-up's.
  const bool lost = session.m_bSessionLost || session.m_sockCtrl == plat::INVALID_SOCKET;
  if (result == BATCH_EXIT_NO_RUN && lost) {
    CacheDLL_fWriteCacheFile();
    host.MessageBox(FormatText("The list file %s is kept for another run.", listPath.c_str()));
  } else if (CacheDLL_fWriteCacheFile()) {
    // A list file that stays would run the same batch again: that is no success.
    if (::unlink(listPath.c_str()) != 0 && errno != ENOENT) {
      host.MessageBox(FormatText("Unable to delete the list file %s: %s. The next run repeats it.",
                                 listPath.c_str(), std::strerror(errno)));
      if (result == BATCH_EXIT_OK) result = BATCH_EXIT_FILES;
    }
  } else {
    host.MessageBox("Error flushing Lumbrel.");
    host.MessageBox(FormatText("The list file %s is kept for another run.", listPath.c_str()));
    if (result == BATCH_EXIT_OK) result = BATCH_EXIT_FILES;
  }
  session.Host().ProgressShow(false);
  return result;
}

namespace {

// One run through a list file. Files go through a transfer queue (several connections when
// the settings allow); their results come back in list order, and only then does the batch
// write the cache entry or say what went wrong, so the records and the messages are those of
// one connection. A message about anything else first waits for the files before it.
class CListRun {
 public:
  CListRun(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem, bool backup)
      : m_session(session),
        m_host(host),
        m_oem(oem),
        m_bBackup(backup),
        m_queue(session, TransferConnections(session.Settings())) {
    ::clock_gettime(CLOCK_REALTIME, &m_started);
    m_strHome = KnownCurrentDir(session);
    if (m_queue.Parallel()) {
      session.GetCurrentDir();
      m_strRepository = session.m_szCurDir;
    }
  }

  // The folder line's work; false when the batch stops.
  bool Folder(const LIST_ITEM& item);
  // Hands the file over; false when the batch stops.
  bool File(const LIST_ITEM& item);
  // The batch stops here: what was handed over is cancelled, its results taken.
  int Abandon() {
    Stop();
    CatchUp();
    DropNotStarted();
    SweepRecord();
    return BATCH_EXIT_FILES;
  }
  // Every file's result taken; the batch's exit value.
  int End() {
    CatchUp();
    // Files the lost connection kept from starting get theirs once it is made again.
    while (!m_notStarted.empty() && !m_bStopped && EnsureConnected()) CatchUp();
    DropNotStarted();
    SweepRecord();
    if (m_bStopped) return BATCH_EXIT_FILES;
    return m_nFailed == 0 ? BATCH_EXIT_OK : BATCH_EXIT_FILES;
  }
  void Failed() { ++m_nFailed; }
  // Waits for every file handed over so far: what comes next is said after their results.
  bool CatchUp() {
    if (m_queue.Added() > 0) m_queue.WaitFor(m_queue.Added() - 1);
    return !m_bStopped;
  }

 private:
  std::string Closed() const {
    return FormatText("Stopped: the connection to %s is closed.", m_oem.strAddr.c_str());
  }
  void Stop() {
    m_bStopped = true;
    m_queue.Cancel();
  }
  // What killed restores left, of any file, goes once this run is done with its own.
  void SweepRecord() {
    if (m_bBackup) return;
    if (!m_bRecordOpen) m_record.Open(m_session.Settings().strProgramDir, m_started);
    m_bRecordOpen = true;
    m_record.Sweep();
  }
  // The control connection has ended, whatever ended it (a reset, a 421, a reply that never
  // came, the end of the stream): a reset nobody read yet is noticed here.
  bool SessionLost() {
    m_session.NoticeLostConnection();
    return m_session.m_sockCtrl == plat::INVALID_SOCKET || m_session.m_bSessionLost ||
           !m_session.m_bConnected;
  }
  // Connected for the next line: a lost connection is made again once; false when it cannot
  // be, and from then on every file is named with that cause.
  bool EnsureConnected() {
    if (m_bGone) return false;
    if (SessionLost()) {
      if (!CatchUp()) return false;
      // Back in the repository too: a session lost inside a folder line comes back there.
      if (!ReconnectedAfterLoss(m_session) || !BackHome()) {
        LoseForGood();
        return false;
      }
    }
    // Connected: the files the lost connection kept from starting go now, once.
    m_queue.MainReconnected();
    std::vector<Handed> again = std::move(m_notStarted);
    m_notStarted.clear();
    for (Handed& file : again) Add(std::move(file), true);
    return true;
  }
  // Files the lost connection kept from starting that get no second chance: named with the
  // cause (or, after a stop, counted for nothing).
  void DropNotStarted() {
    std::vector<Handed> left = std::move(m_notStarted);
    m_notStarted.clear();
    QueuedResult notStarted;
    notStarted.notStarted = true;
    for (Handed& file : left) {
      if (!m_bStopped) LoseForGood();
      file.done(notStarted);
    }
  }
  void LoseForGood() {
    if (m_bGone) return;
    m_bGone = true;
    m_strGoneCause = m_session.m_szLastError;
    if (m_strGoneCause.empty())
      m_strGoneCause = FormatText("the connection to %s is closed.", m_oem.strAddr.c_str());
    // One line for the multi-line reason of a failed reconnect.
    for (char& c : m_strGoneCause)
      if (c == '\n') c = ' ';
    m_host.FailureReason(m_strGoneCause);
    m_host.MessageBox(Closed());
  }
  // The cause of a file's failure: its own words, else the end of the connection.
  std::string CauseOf(const QueuedResult& r) {
    if (!r.why.empty() || !(r.lost || r.notStarted || SessionLost())) return r.why;
    if (m_bGone) return m_strGoneCause;
    std::string why = m_session.m_szLastError;
    for (char& c : why)
      if (c == '\n') c = ' ';
    return why.empty() ? FormatText("the connection to %s is closed.", m_oem.strAddr.c_str()) : why;
  }
  // A file after the connection was lost for good: named, counted, nothing sent.
  bool NameGone(const LIST_ITEM& item) {
    ++m_nFailed;
    const std::string message =
        m_bBackup
            ? FormatText("Unable to backup %s: %s", item.localPath.c_str(), m_strGoneCause.c_str())
            : FormatText("Error Restoring %s from %s in %s directory: %s", item.localPath.c_str(),
                         m_oem.strAddr.c_str(), item.remotePath.c_str(), m_strGoneCause.c_str());
    if (m_host.FileErrorPrompt(message)) return true;
    Stop();
    return false;
  }
  // A transfer failed for cause: true when the batch has to stop for it.
  bool GiveUpAfter(const std::string& cause);
  bool FolderOnce(const LIST_ITEM& item);
  bool Backup(const LIST_ITEM& item);
  bool Restore(const LIST_ITEM& item);
  void BackedUp(const LIST_ITEM& item, const BackupSource& source, const QueuedResult& r);
  // tempFd: the placeholder still open, or -1.
  void Restored(const LIST_ITEM& item, const std::string& temp, int tempFd, bool haveTemp,
                const QueuedResult& r);
  // A file handed to the queue.
  struct Handed {
    bool upload = false;
    std::string remote, local;
    std::function<void(const QueuedResult&)> done;
  };
  void Add(bool upload, const std::string& remote, const std::string& local,
           std::function<void(const QueuedResult&)> done) {
    Add(Handed{upload, remote, local, std::move(done)}, false);
  }
  // again: the file's second hand-over, after the connection that kept it from starting was
  // made again.
  void Add(Handed handed, bool again) {
    QueuedFile file{handed.upload, m_strRepository, handed.remote, handed.local,
                    [this, handed, again](const QueuedResult& r) {
                      // Not started because the connection had ended: it goes once the
                      // connection is made again; where it cannot be, the rest of the list
                      // is named with that cause.
                      if (!m_bStopped && r.notStarted && !again && !m_bGone) {
                        m_notStarted.push_back(handed);
                        return;
                      }
                      if (!m_bStopped && r.notStarted) LoseForGood();
                      handed.done(r);
                    }};
    // Once per file: a lost connection is made again and the file moved anew (a download
    // resumed where the server can); the temporary names are this run's own, so nothing is
    // kept for a later run.
    file.retryOnce = true;
    m_queue.Add(std::move(file));
  }

  CFtpSession& m_session;
  IBatchHost& m_host;
  const OEM_SETTINGS& m_oem;
  const bool m_bBackup;
  CTransferQueue m_queue;
  std::string m_strRepository;
  // The repository folder, where the session stands between lines: folder lines and names
  // are relative to it.
  std::string m_strHome;
  bool BackHome();
  timespec m_started{};
  CRestoreRecord m_record;  // the restores' temporaries, this run's and earlier ones'
  bool m_bRecordOpen = false;
  int m_nFailed = 0;
  int m_nDataFailures = 0;  // files in a row that got no data connection
  bool m_bStopped = false;
  std::vector<Handed> m_notStarted;  // kept from starting by a lost connection, in order
  bool m_bGone = false;              // the connection was lost and could not be made again
  bool m_bDenied = false;            // the repository refused a folder: the session was ended
  std::string m_strGoneCause;
};

bool CListRun::GiveUpAfter(const std::string& cause) {
  m_nDataFailures = IsDataConnectionFailure(cause) ? m_nDataFailures + 1 : 0;
  if (m_nDataFailures < kDataFailuresToStop) return false;
  m_host.MessageBox(FormatText("Stopped: %d files in a row got no data connection from %s (%s).",
                               m_nDataFailures, m_oem.strAddr.c_str(), cause.c_str()));
  return true;
}

bool CListRun::Folder(const LIST_ITEM& item) {
  if (!m_bBackup) return true;
  // A connection lost on the way is made again and the folder line done once more.
  for (int attempt = 0;; ++attempt) {
    if (!EnsureConnected()) return !m_bStopped;  // its files are named as they come
    // A folder line starts in the repository; the session may stand elsewhere when it helped
    // with the queue's files or was made again by the queue.
    if (!BackHome()) {
      LoseForGood();
      return !m_bStopped;
    }
    const bool done = FolderOnce(item);
    if (m_bDenied || !SessionLost() || attempt > 0) return done || (m_bGone && !m_bStopped);
  }
}

bool CListRun::FolderOnce(const LIST_ITEM& item) {
  CFtpSession& session = m_session;
  if (session.MakeDir(item.top) == 2) {
    if (!CatchUp()) return false;
    m_host.AddFolderItem(item.top);
  }
  if (SessionLost()) return false;
  if (session.m_szReply.find("denied") != std::string::npos) {
    CatchUp();
    m_bDenied = true;  // ended on purpose: nothing to make again
    EndDeniedSession(session, m_host);
    return false;
  }
  if (item.below.empty()) return true;  // the drive itself, "C:\" or "/"
  if (session.ChangeDir(item.top) != 2) {
    CatchUp();
    if (SessionLost()) return false;
    m_host.MessageBox(FormatText("Error changing dirs to %s on remote host", item.top.c_str()));
    return false;
  }
  if (item.linuxForm) {
    // Linux paths name deep folders directly: every level is made.
    for (std::size_t cut = item.below.find('/'); cut != std::string::npos;
         cut = item.below.find('/', cut + 1))
      session.MakeDir(item.below.substr(0, cut));
  }
  // One command for the whole rest; its parents come from earlier folder lines.
  session.MakeDir(item.below);
  session.ParentDir();
  return true;
}

bool CListRun::File(const LIST_ITEM& item) {
  // A session that ended is made again once; one that cannot be fails every further file,
  // each named with the cause.
  if (!EnsureConnected()) {
    if (m_bStopped || !CatchUp()) return false;
    return NameGone(item);
  }
  return m_bBackup ? Backup(item) : Restore(item);
}

bool CListRun::BackHome() {
  // A session lost inside a folder line is made again there: back to the repository.
  if (m_strHome.empty() || KnownCurrentDir(m_session) == m_strHome) return true;
  std::string why;
  if (m_session.EnterDir(m_strHome, &why)) return true;
  m_session.m_szLastError = why;
  return false;
}

bool CListRun::Backup(const LIST_ITEM& item) {
  BackupSource source = ExamineBackupSource(item.localPath);
  if (source.missing || !source.refusal.empty()) {
    if (!CatchUp()) return false;
    ++m_nFailed;
    const std::string message =
        source.missing
            ? FormatText("Unable to backup %s file not found.", item.localPath.c_str())
            : FormatText("Unable to backup %s: %s", item.localPath.c_str(), source.refusal.c_str());
    if (m_host.FileErrorPrompt(message)) return true;
    Stop();
    return false;
  }
  if (!m_queue.Parallel()) m_session.GetCurrentDir();
  Add(true, item.remotePath, item.localPath,
      [this, item, source](const QueuedResult& r) { BackedUp(item, source, r); });
  return !m_bStopped;
}

void CListRun::BackedUp(const LIST_ITEM& item, const BackupSource& source, const QueuedResult& r) {
  if (m_bStopped) return;  // a file after the stop counts for nothing
  if (r.result != 1) {
    ++m_nFailed;
    const std::string cause = r.result == -1 ? std::string() : CauseOf(r);
    if (cause.empty()) {  // the transfer-type question was cancelled
      m_nDataFailures = 0;
      return;
    }
    m_host.FailureReason(cause);
    if (!m_host.FileErrorPrompt(
            FormatText("Unable to backup %s: %s", item.localPath.c_str(), cause.c_str())) ||
        GiveUpAfter(cause))
      Stop();
    return;
  }
  m_nDataFailures = 0;
  LUMBREL_FILETIME stamp = source.time;
  if (!CacheDLL_fInsertEntry(item.cacheName.c_str(), 1, static_cast<unsigned long>(source.size),
                             &stamp) ||
      !CacheDLL_fSetFileMode(item.cacheName.c_str(), source.mode)) {
    ++m_nFailed;
    m_host.MessageBox(FormatText("Error adding %s to cache", item.localPath.c_str()));
  }
}

bool CListRun::Restore(const LIST_ITEM& item) {
  if (!NamesFileInFolder(item.operand, item.linuxForm)) {
    if (!CatchUp()) return false;
    ++m_nFailed;
    if (m_host.FileErrorPrompt(
            FormatText("Unable to restore %s: the name does not stay inside its folder.",
                       item.operand.c_str())))
      return true;
    Stop();
    return false;
  }
  std::string folder, name;
  SplitPath(item.localPath, folder, name);
  if (!EnsureDirectory(folder)) {
    int error = errno;
    CatchUp();
    m_host.MessageBox(
        FormatText("Error 0x%x creating dir %s", static_cast<unsigned>(error), folder.c_str()));
    Stop();
    return false;
  }
  // The download goes to a name of its own first: the local file is replaced only by a copy
  // the size check below accepted. A placeholder there gives it the mode of the file it
  // replaces from the start (the engine copies the mode of what is at its target), so a
  // private file is never readable by others on the way; set-id bits are not passed on. A
  // file that is gone gets the mode its backup recorded. The placeholder stays open, and so
  // locked against other runs' sweeps, until then.
  if (!m_bRecordOpen) {
    m_record.Open(m_session.Settings().strProgramDir, m_started);
    m_bRecordOpen = true;
  }
  struct stat old {};
  const bool replaces = ::lstat(item.localPath.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replaces ? old.st_mode & 0777 : ModeForRestoreOf(item.cacheName);
  std::string temp = RestoreTempOf(item.localPath);
  int tempFd = -1;
  if (!temp.empty() && m_record.Reclaim(temp) && m_record.Note(temp))
    tempFd = OpenRestorePlaceholder(temp, mode);
  if (tempFd < 0) {
    // Taken (a user's file of that name, another run restoring it now) or not to be recorded:
    // a name of the platform's, unique to this run.
    tempFd = plat::OpenTempBeside(item.localPath, mode, &temp);
    if (tempFd >= 0) m_record.Note(temp);
  }
  const bool haveTemp = tempFd >= 0;
  if (haveTemp && replaces) plat::ReleaseCachedPages(item.localPath);
  if (!haveTemp) {
    if (!CatchUp()) return false;
    Restored(item, {}, -1, false, QueuedResult{});
    return !m_bStopped;
  }
  m_session.SetActivity("Restoring " + item.localPath);
  Add(false, item.remotePath, temp,
      [this, item, temp, tempFd](const QueuedResult& r) { Restored(item, temp, tempFd, true, r); });
  m_session.SetActivity({});
  return !m_bStopped;
}

void CListRun::Restored(const LIST_ITEM& item, const std::string& temp, int tempFd, bool haveTemp,
                        const QueuedResult& r) {
  if (tempFd >= 0) ::close(tempFd);
  if (m_bStopped) {  // a file after the stop counts for nothing, and leaves nothing
    if (haveTemp) ::unlink(temp.c_str());
    return;
  }
  std::string cause = haveTemp ? (r.result == -1 || r.result == 2 ? r.why : CauseOf(r))
                               : FormatText("Unable To Create %s", item.localPath.c_str());
  // The download's own name means nothing to the user: name the file it was for.
  if (std::size_t at = cause.find(temp); !temp.empty() && at != std::string::npos)
    cause.replace(at, temp.size(), item.localPath);
  if (haveTemp && r.result == 2) {
    m_nDataFailures = 0;
    unsigned long cachedSize = 0;
    LUMBREL_FILETIME stamp = 0;
    const bool known = CacheDLL_fGetSizeAndTime(item.cacheName.c_str(), &cachedSize, &stamp);
    // A text transfer changes line ends on the way (a server sends CR LF for LF): only a
    // binary copy has to keep the recorded size.
    struct stat got {};
    if (known && r.type != 'A' && ::stat(temp.c_str(), &got) == 0 &&
        static_cast<std::uint64_t>(got.st_size) != cachedSize) {
      ::unlink(temp.c_str());
      ++m_nFailed;
      if (!m_host.FileErrorPrompt(FormatText(
              "Error Restoring %s: the repository copy has %lld bytes, the backup recorded %lu.",
              item.localPath.c_str(), static_cast<long long>(got.st_size), cachedSize)))
        Stop();
      return;
    }
    if (::rename(temp.c_str(), item.localPath.c_str()) == 0) {
      if (!known) {
        ++m_nFailed;
        m_host.MessageBox(FormatText("Error getting CD_SAT for %s", item.localPath.c_str()));
      } else if (!SetFileWriteTime(m_session.Host(), item.localPath, stamp)) {
        ++m_nFailed;
      }
      return;
    }
    cause = FormatText("Unable To Save %s", item.localPath.c_str());
  }
  if (haveTemp) ::unlink(temp.c_str());  // nothing of a failed download stays
  ++m_nFailed;
  if (!cause.empty()) m_host.FailureReason(cause);
  // A refusal with 550 says the file is not there (or not to be had): the message for that.
  const bool notThere = cause.empty() || cause.rfind("550", 0) == 0;
  const std::string message =
      notThere
          ? FormatText("Error Restoring %s the file was not found on %s in %s directory.",
                       item.localPath.c_str(), m_oem.strAddr.c_str(), item.remotePath.c_str())
          : FormatText("Error Restoring %s from %s in %s directory: %s", item.localPath.c_str(),
                       m_oem.strAddr.c_str(), item.remotePath.c_str(), cause.c_str());
  if (!m_host.FileErrorPrompt(message) || GiveUpAfter(cause)) Stop();
}

}  // namespace

int ProcessListFile(CFtpSession& session, IBatchHost& host, const OEM_SETTINGS& oem,
                    const std::string& listPath, int kind) {
  const bool backup = kind == BATCH_BACKUP;
  std::string text;
  if (!plat::ReadWholeFile(listPath, &text)) {
    host.MessageBox(FormatText("Unable to open file %s", listPath.c_str()));
    return BATCH_EXIT_NO_RUN;
  }

  // A connection lost on the way to the repository is made again once, as for a file: back
  // in the login folder, where a relative repository path starts.
  const std::string loginDir = KnownCurrentDir(session);
  bool inRepository = session.MakeDirPath(oem.strRepositoryPath) == 1;
  if (!inRepository) {
    session.NoticeLostConnection();
    std::string why;
    if (ReconnectedAfterLoss(session) && (loginDir.empty() || session.EnterDir(loginDir, &why)))
      inRepository = session.MakeDirPath(oem.strRepositoryPath) == 1;
  }
  if (!inRepository) {
    if (session.m_bSessionLost && !session.m_szLastError.empty())
      host.FailureReason(session.m_szLastError);
    host.MessageBox(FormatText("Error creating/changing to dir %s on remote host",
                               oem.strRepositoryPath.c_str()));
    return BATCH_EXIT_NO_RUN;
  }

  CListRun run(session, host, oem, backup);
  for (const LIST_ITEM& item : ReadListFile(text)) {
    switch (item.kind) {
      case LIST_ITEM::BAD_FOLDER:
        if (!run.CatchUp()) return run.Abandon();
        host.MessageBox(FormatText("Invalid folder %s in list file %s", item.operand.c_str(),
                                   listPath.c_str()));
        continue;
      case LIST_ITEM::FILE_OF_BAD_FOLDER:
        run.Failed();
        continue;
      case LIST_ITEM::FOLDER:
        if (!run.Folder(item)) return run.Abandon();
        continue;
      case LIST_ITEM::FILE:
        if (!run.File(item)) return run.Abandon();
        continue;
    }
  }
  return run.End();
}

std::vector<LIST_ITEM> ReadListFile(const std::string& text, const DriveRootFn& root) {
  std::vector<LIST_ITEM> items;
  std::size_t folderIndex = std::string::npos;  // the item of the last folder line
  for (const std::string& line : ListFileLines(text)) {
    if (line.empty() || (line[0] != 'd' && line[0] != 'f')) continue;
    LIST_ITEM item;
    item.operand = line.size() > 2 ? line.substr(2) : std::string();
    if (line[0] == 'd') {
      item.localFolder = LocalFolderOfOperand(item.operand, root);
      if (item.localFolder.empty()) {
        item.kind = LIST_ITEM::BAD_FOLDER;
      } else {
        item.linuxForm = IsLinuxOperand(item.operand);
        // The first component: the drive letter, or the root folder of Linux paths.
        item.top = item.linuxForm ? std::string(kLinuxRootFolder) : item.operand.substr(0, 1);
        std::string full = RemoteFolderOfOperand(item.operand);
        if (full.size() > item.top.size()) item.below = full.substr(item.top.size() + 1);
      }
      items.push_back(std::move(item));
      folderIndex = items.size() - 1;
      continue;
    }
    if (folderIndex == std::string::npos) continue;
    const LIST_ITEM& folder = items[folderIndex];  // read before the next push_back
    item.linuxForm = folder.linuxForm;
    if (folder.kind == LIST_ITEM::BAD_FOLDER) {
      item.kind = LIST_ITEM::FILE_OF_BAD_FOLDER;
      items.push_back(std::move(item));
      continue;
    }
    item.kind = LIST_ITEM::FILE;
    const std::string remoteFolder =
        folder.below.empty() ? folder.top : folder.top + "/" + folder.below;
    item.remotePath = remoteFolder + "/" + item.operand;
    std::string localName = item.operand;
    if (!item.linuxForm) ToSlashes(localName);
    item.localPath = JoinPath(folder.localFolder, localName);
    // The cache knows a file by the list file's own name for it (C:\DATA\a.txt), so that a
    // restore through another drive mapping still finds the entries of the backup.
    if (item.linuxForm) {
      item.cacheName = JoinPath(folder.operand, item.operand);
    } else {
      item.cacheName = folder.operand;
      if (item.cacheName.back() != '\\') item.cacheName += '\\';
      item.cacheName += item.operand;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string FindListFile(const std::string& folder, const std::string& name) {
  std::string exact = folder + name;
  if (FileExists(exact) && !IsDirectory(exact)) return exact;
  std::string dirPath = folder.empty() ? std::string(".") : folder;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirPath.c_str()), ::closedir);
  if (!dir) return {};
  while (dirent* e = ::readdir(dir.get())) {
    if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
    std::string path = folder + e->d_name;
    if (!IsDirectory(path)) return path;
  }
  return {};
}

namespace {

// Why the machine settings name no program folder (where the list files are), naming the
// file; empty when they do.
std::string ProgramFolderProblem() {
  const plat::Registry& registry = plat::TheRegistry();
  const std::string file = registry.FilePath(plat::RegistryRoot::LocalMachine);
  // Without machine settings the default folder is the program folder, as set up.
  struct stat st {};
  if (!file.empty() && ::stat(file.c_str(), &st) != 0 && errno == ENOENT) return {};
  std::string why = registry.Problem(plat::RegistryRoot::LocalMachine, kAppPathsKey, "Path");
  if (!why.empty()) return why;
  std::string folder;
  registry.GetValue(plat::RegistryRoot::LocalMachine, kAppPathsKey, "Path", &folder);
  if (folder.empty()) return file + " has an empty \"Path\" value";
  if (!IsDirectory(folder))
    return "the program folder " + folder + " named by \"Path\" in " + file + " does not exist";
  return {};
}

}  // namespace

int BatchMode(CFtpSession& session, IBatchHost& host) {
  OEM_SETTINGS oem = LoadOemSettings();
  if (!ValidateOemSettings(oem, host)) return BATCH_EXIT_NO_RUN;
  const std::string& dir = ProgramSettings().strProgramDir;
  std::string list = FindListFile(dir, "BACKLIST.DAT");
  if (!list.empty()) return RunBatch(session, host, oem, list, BATCH_BACKUP);
  list = FindListFile(dir, "Restlist.DAT");
  if (!list.empty()) return RunBatch(session, host, oem, list, BATCH_RESTORE);
  host.MessageBox(ProgramFolderProblem().empty()
                      ? std::string("Error, /b specified but couldn't find BACKLIST.DAT or "
                                    "RESTLIST.DAT file")
                      : "Error, /b specified but the list files' folder is not set up: " +
                            ProgramFolderProblem() +
                            ". Looked for BACKLIST.DAT and RESTLIST.DAT in " + dir);
  return BATCH_EXIT_NO_RUN;
}

bool IsUnattendedBatch() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
  };
  const char* unattended = std::getenv("FERROW_UNATTENDED");
  if (unattended != nullptr && std::string(unattended) == "1") return true;
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

int RunUnattendedBatch(bool alsoRepository) {
  LoadProgramSettings();
  UseDefaultProgramDir();
  LoadFirewallSettings();
  EnsureDirectory(ProgramSettings().strProgramDir + "Cache");
  UnattendedSessionHost sessionHost;
  UnattendedBatchHost batchHost;
  CFtpSession session(sessionHost);
  if (alsoRepository) RepositoryMode(session, batchHost);
  int result = BatchMode(session, batchHost);
  if (session.m_bConnected) session.Quit();
  return result;
}

std::string DriveRoot(char driveLetter) {
  char letter = driveLetter >= 'a' && driveLetter <= 'z' ? driveLetter - 'a' + 'A' : driveLetter;
  std::string root;
  if (!ReadRegString(kUserKey, std::string("DRIVE_") + letter, root) || root.empty() ||
      root[0] != '/')
    return "/";
  StripTrailingSlashes(root);
  return root;
}

std::string LocalFolderOfOperand(const std::string& operand, const DriveRootFn& root) {
  if (IsLinuxOperand(operand)) {
    std::string path = operand;
    StripTrailingSlashes(path);
    return path;
  }
  if (!IsDriveOperand(operand)) return {};
  std::string rest = operand.size() > 3 ? operand.substr(3) : std::string();
  ToSlashes(rest);
  StripTrailingSlashes(rest);
  if (rest == "/") rest.clear();
  return rest.empty() ? root(operand[0]) : JoinPath(root(operand[0]), rest);
}

std::string RemoteFolderOfOperand(const std::string& operand) {
  std::string rest;
  std::string top;
  if (IsLinuxOperand(operand)) {
    top = kLinuxRootFolder;
    rest = operand.substr(1);
  } else if (IsDriveOperand(operand)) {
    top = operand.substr(0, 1);
    rest = operand.size() > 3 ? operand.substr(3) : std::string();
    ToSlashes(rest);
  } else {
    return {};
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest.empty() ? top : top + "/" + rest;
}
