// CFtpSession: the one FTP engine. Blocking and procedural; it reaches the screen only
// through ISessionHost and reads the process-wide settings records.
//
// Results are the small integers callers rely on: reply classes 1-5, 550 unchanged, 0 for no
// valid reply, -1 for no socket; transfers 2 done, 5 failed, 6 aborted, 0 setup failure
// (TransferResult names them). Member functions are spread over control.cpp, login.cpp,
// transfer.cpp, commands.cpp, connect.cpp and listing_service.cpp.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/settings.h"
#include "ftp/connection_options.h"
#include "ftp/data_connection.h"
#include "ftp/server_features.h"
#include "ftp/session_host.h"
#include "ftp/tls.h"
#include "platform/socket.h"

using plat::SOCKET;

class CTransferQueue;

// How a transfer (RecvFile, SendFile, RetrieveFile, StoreFile, ListDirectory) ended. The
// values are the numbers those functions return, which callers and tests compare.
enum class TransferResult : int {
  Skipped = -1,     // the user skipped the file at the transfer-type prompt: nothing to report
  SetupFailed = 0,  // nothing was transferred: refused or failed before the data flowed
  Done = 2,
  Transient = 4,  // the server's 4yz after the data: try again later
  Failed = 5,
  Aborted = 6,
  Unavailable = 550,  // the server's 550 after the data, passed on as it came
};
inline TransferResult ToTransferResult(int code) {
  switch (code) {
    case -1:
    case 0:
    case 2:
    case 4:
    case 6:
    case 550:
      return static_cast<TransferResult>(code);
    default:
      return TransferResult::Failed;
  }
}

class CFtpSession {
 public:
  explicit CFtpSession(ISessionHost& host);
  ~CFtpSession();
  CFtpSession(const CFtpSession&) = delete;
  CFtpSession& operator=(const CFtpSession&) = delete;

  ISessionHost& Host() { return *m_pHost; }

  // Cancel of the running command, asked for by the window (a Cancel button, the pump) or by
  // a caller that ends an operation; it stays until the next command clears it. Safe to ask
  // for from another thread (the Cancel of a queue reaches sessions on workers).
  void RequestAbort() { m_bAbort = 1; }
  void ClearAbort() { m_bAbort = 0; }
  bool AbortRequested() const { return m_bAbort != 0; }

  // What the window and the batch tell the engine between commands.
  // The next listing of the current directory comes from the server, not the cache.
  void ListAfresh(bool fresh = true) { m_bListingStale = fresh ? 1 : 0; }
  // A connection the caller has made usable (its directory shown): host as the profile gives it.
  void MarkConnected(const std::string& host) {
    m_strHost = host;
    m_bConnected = 1;
  }
  void MarkDisconnected() { m_bConnected = 0; }
  // The activity the transfer texts name; empty: the transfer's own.
  void SetActivity(const std::string& text) { m_strActivity = text; }
  // The next upload appends to the remote file from offset (a resumed upload).
  void AppendFrom(long offset) {
    m_nRestartOffset = offset;
    m_bAppend = 1;
  }
  // Where a cancelled listing goes back to: the folder listed before the change.
  void RememberPreviousDir(const std::string& dir) { m_strPrevDir = dir; }
  // The queue of the multi-file transfer now in progress (null: none); a folder inside it joins.
  void UseQueue(CTransferQueue* queue) { m_pQueue = queue; }
  // Extra session number of a transfer queue (1 and up), before its connection sequence.
  void MarkExtraSession(int number) { m_nExtraSession = number; }

  // The settings this session works with: the program's records, unless its options hold a
  // snapshot (a session on another thread must not read records the window may change).
  const PROGRAM_SETTINGS& Settings() const;
  void UseSettings(const PROGRAM_SETTINGS& snapshot) { m_options.settings = snapshot; }
  // The transfer mode setting (a TM_ letter) of those settings. The window's mode commands and
  // the engine's transfer-type prompt (whose answer holds while one file moves) change it here.
  char TransferMode() const { return Settings().cTransferMode; }
  void SetTransferMode(char mode) {
    (m_options.settings ? *m_options.settings : ProgramSettings()).cTransferMode = mode;
  }

  // Control connection and replies.
  SOCKET Connect(const std::string& host, const std::string& service, const std::string& protocol);
  int Quit();
  int SendCommand(SOCKET sock, const std::string& line);
  int Command(SOCKET sock, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int CommandCode(SOCKET sock, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int GetReply(SOCKET sock);
  int ReadReplyLine(SOCKET sock);
  // One reply as the server sent it (GetReply without dropping a late FEAT reply).
  int ReadReply(SOCKET sock);
  int SendAll(SOCKET sock, const char* data, int length, int flags = 0);
  SOCKET ReleaseSocket(SOCKET sock);
  static std::string WinsockErrorText(int error);
  void StatusText(int pane, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void PumpOneMessage();
  void SetFrameTitle(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // How many activity texts (status pane 0) have been shown: a caller that noted the count
  // before a command can tell whether the command explained its own failure.
  unsigned long ActivityTextCount() const { return m_nActivityTexts; }
  // What went wrong, in the engine's words: the last pane-0 text shown since the count was
  // taken, unless that is only progress ("Upload: ...") or nothing was shown (a cancelled
  // transfer-type question).
  std::string FailureTextSince(unsigned long count) const;
  // A positive reply's text ("226 Transfer complete."): never the cause of a failure.
  static bool IsPositiveReply(std::string_view text);

  // One field of the options the next three-argument ConnectSequence uses (see
  // ConnectionOptions): a profile's "TLS" text ("AUTO" or empty, "REQUIRE", "IMPLICIT",
  // "PLAIN") with "TLSSEEN" and its keeper; a fingerprint trusted besides the stored ones.
  void UseTls(const std::string& tlsKey, bool seenBefore = false,
              std::function<void()> keepSeen = {});
  void PinCertificate(const std::string& sha256);
  // "TLS 1.3" while the control connection is encrypted, else empty.
  std::string EncryptionText() const;
  // The certificate last refused, for a caller that names its fingerprint.
  const CertificateInfo& RefusedCertificate() const { return m_refusedCertificate; }
  // The certificate this connection took unverified (ConnectionOptions::takeUntrusted), for a
  // caller that names it; empty fields when none was.
  const CertificateInfo& UnverifiedCertificate() const { return m_unverifiedCertificate; }
  // Every read and write of a control or data socket: plain, or through its TLS channel.
  int SocketRecv(SOCKET s, void* buf, std::size_t len, int flags = 0);
  int SocketSend(SOCKET s, const void* data, std::size_t len, int flags = 0);
  // A new data socket: its TLS handshake, continuing the control connection's session, when
  // the session protects data. False (LastError set, the cause shown) when it fails.
  bool StartDataTls(SOCKET data);

  // Login.
  int Login(SOCKET sock, std::string user, std::string password);

  // Data connections and transfers.
  SOCKET OpenDataListener(SOCKET ctrl);
  int RecvFile(SOCKET ctrl, const std::string& command, const std::string& localPath, char type);
  int SendFile(SOCKET ctrl, const std::string& command, const std::string& localPath, char type);
  int ReceiveFileData(SOCKET data, const std::string& localPath, char type);
  int SendFileData(SOCKET data, const std::string& localPath, char type);
  int SendBuffer(SOCKET data, const char* buf, int length, int& result);
  int RetrieveFile(const std::string& remoteName, const std::string& localPath = {});
  int StoreFile(const std::string& localPath, const std::string& remoteName);
  char LookupExtensionMode(const std::string& extension);
  // A new connection: nothing is known of what its server refuses.
  void ForgetServerRefusals();
  // Deletes every "*.ftp" file in a connection's cache folder, and the folder once it is empty;
  // with an empty name, the "*.ftp" files of the "Cache" folder of the settings' program folder.
  void DeleteListingCache(const std::string& connectionFolder);
  // The data connection mode from now on (ConnectionOptions::dataMode and keepDataMode).
  void UseDataMode(const std::string& pasvKey, std::function<void(DataMode)> keepFound);
  // The mode the next data connection opens in.
  DataMode DataModeInForce() const;
  // Seconds a data connection is waited for: the time limit once one has worked on this
  // connection, at most kFirstDataWait before that, so that a filtered port or a server that
  // connects from elsewhere soon gets the other mode instead of the whole time limit.
  int DataConnectionWait() const;
  static constexpr int kFirstDataWait = 5;
  // A wait of its own, never longer than the time limit.
  static int WaitWithinTimeLimit(int seconds);
  // What the server of this connection offered in its FEAT reply (nothing before the login,
  // and nothing from a server that refused FEAT).
  const SERVER_FEATURES& Features() const { return m_features; }
  // Whether listings use MLSD: the server offers it, it did not refuse it on this connection
  // and the Preferences do not ask for LIST.
  bool ListsWithMlsd() const;
  // The listing service's notes: MLSD was refused on this connection; the modification times
  // (remote path -> seconds since 1970, UTC) the folder listed last gave.
  void MlsdWasRefused() { m_bMlsdRefused = true; }
  // Whether "LIST -a" (dot files too) is still thought to be understood on this connection.
  bool ListsAll() const { return !m_bListAllRefused; }
  void ListAllWasRefused() { m_bListAllRefused = true; }
  void KeepListedTimes(std::unordered_map<std::string, long long> times) {
    m_listedTimes = std::move(times);
  }

  // Remote directory and file commands.
  int SendCwd(SOCKET sock, const std::string& name);
  int ChangeDir(const std::string& name);
  int ParentDir();
  // Into folder (absolute, as PWD gives it), confirmed by the PWD: false with *why when the
  // server refused it, or stands elsewhere, or the session was lost on the way.
  bool EnterDir(const std::string& folder, std::string* why);
  // After a change of folder the server accepted: the PWD, with expected (absolute, or empty
  // when unknown) standing for its answer should the session be lost before it comes.
  int ConfirmDir(const std::string& expected);
  int SendCdup(SOCKET sock);
  int SendPwd(SOCKET sock);
  int GetCurrentDir();
  int MakeDir(const std::string& name);
  int RemoveDir(const std::string& name);
  int DeleteRemoteFile(const std::string& name);
  int RenameRemote(const std::string& oldName, const std::string& newName);
  int ChangeMode(const std::string& mode, const std::string& name);
  int MakeAndEnterDir(const std::string& name);
  int MakeDirPath(const std::string& path);

  // Connection sequence: with these options, or with the options this session has (its last
  // sequence's, or those the Use... calls set) for another host, user and password.
  int ConnectSequence(const ConnectionOptions& options);
  int ConnectSequence(const std::string& host, const std::string& user,
                      const std::string& password);
  const ConnectionOptions& Options() const { return m_options; }
  // What an extra session of a parallel transfer connects with: this connected session's
  // options as it logged in (a typed password included), its settings as they are now, its
  // data mode, as encrypted as it is with the certificate it took, and nothing that writes to
  // a profile (that is this session's to do, on its own thread).
  ConnectionOptions ExtraSessionOptions() const;
  int DetectSystemType(SOCKET ctrl);

  // Staying connected. A session the engine lost (m_bSessionLost) can be made again with what
  // the last connection sequence was given, and the folder it was in: 0 when connected again,
  // -1 with m_szLastError saying why not (and the session still lost).
  bool CanReconnect() const { return m_bSessionLost && !m_strLoginHost.empty(); }
  int Reconnect();
  // A connected, idle session whose server has spoken unasked (a 421 before it closes) or
  // closed: the reply is read, and the session is lost as any lost connection is. True when
  // the session is lost.
  bool NoticeLostConnection();
  // A NOOP on a connected, idle session, so that servers with idle limits keep it: the reply
  // class, -1 when nothing was sent (not connected, busy).
  int KeepAlive();
  // Milliseconds since the last command went out on the control connection.
  long long IdleMilliseconds() const;
  // After a failed download: the partial file kept for a resume, or empty.
  const std::string& KeptPartial() const { return m_download.KeptPartial(); }
  void DropKeptPartial();

  // Listing (ftp/listing_service.h): the current directory's listing into its cache file, a
  // TransferResult number; and read into the process's list table, the number of entries (the
  // previous folder's listing when this one was cancelled).
  int ListDirectory(SOCKET sock, const std::string& command);
  int ReadListing(const std::string& name = {});

  // Recursive folder download (app/folder_transfer.cpp) into localFolder, by default the
  // private temporary folder.
  // chooseTarget, when given, is asked where each file goes (a file of that name may be there
  // already): the path, or nullopt to skip it; a Cancel there sets m_bAbort.
  using LocalTargetChooser =
      std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>;
  int DownloadFolder(const std::string& remoteFolder, const std::string& localName = {},
                     const std::string& localFolder = {},
                     const LocalTargetChooser& chooseTarget = {});

  // State (the names other parts of the program read; they change it through the named calls
  // above).
  int m_nBusy = 0;
  std::string m_szReply;  // last reply line, trailing blanks and line ends removed
  SOCKET m_sockCtrl = plat::INVALID_SOCKET;
  int m_bConnected = 0;
  std::atomic<int> m_bAbort = 0;
  int m_nReplyDepth = 0;
  int m_nLastReply = 0;
  sockaddr_storage m_addrRemote{};  // the server of the control connection (either family)
  sockaddr_storage m_addrLocal{};
  std::string m_szCmd;
  std::string m_szCurDir;
  std::string m_szLastError;
  int m_nSystemType = 0;
  std::string m_strHost;
  int m_bFirewall = 0;
  // Set when the engine itself ended the session (421, a lost or given-up connection): the
  // reason is in m_szLastError. Cleared by Quit and by the next connection sequence.
  int m_bSessionLost = 0;

  // The TYPE in force. Every connection starts in A, the protocol's default, so a listing
  // sends no TYPE until a binary transfer has changed it.
  char m_cCurType = 'A';
  SOCKET m_sockListen = plat::INVALID_SOCKET;
  SOCKET m_sockData = plat::INVALID_SOCKET;
  sockaddr_storage m_addrPeer{};
  std::string m_strActivity;
  int m_bAppend = 0;
  long m_nRestartOffset = 0;

  int m_bListingStale = 0;
  std::string m_strPrevDir;
  std::string m_szListFile;
  // This connection's folder of cached listings; empty before the first connection sequence
  // (then the "Cache" folder itself).
  std::string m_strCacheDir;
  // 1 and up for an extra session of a transfer queue: it keeps its listings apart (its
  // connection sequence must not clear the main session's) and uses the gateway settings the
  // main session loaded.
  int m_nExtraSession = 0;
  // The queue of the multi-file transfer in progress, which a folder inside it joins; null
  // when none runs.
  CTransferQueue* m_pQueue = nullptr;
  // How the last successful connection sequence reached and logged in (the password in memory
  // only): an extra session of a parallel transfer does the same, and so does a reconnect.
  const std::string& LoginHost() const { return m_strLoginHost; }
  const std::string& LoginUser() const { return m_strLoginUser; }
  const std::string& LoginPassword() const { return m_strLoginPassword; }

 private:
  friend class CDataConnection;
  int CommandV(SOCKET sock, const char* format, va_list args);
  // How the last ReadReplyLine ended, and what it consumed.
  enum class LineEnd { LineFeed, Cut, Closed, Error };
  LineEnd m_lineEnd = LineEnd::LineFeed;
  std::size_t m_nLineBytes = 0;
  int m_nReadError = 0;     // WinSock number of the last failed read, 0 when none
  int m_nConnectError = 0;  // WinSock number of the last failed Connect
  bool m_bSystNoReply = false;
  // Ends the session as lost: the text in pane 0 and m_szLastError, m_bConnected 0 and the
  // control socket shut down and taken out of m_sockCtrl.
  void LoseSession(SOCKET sock, const std::string& why);
  void CloseLostSocket();
  void LoseIfGone(SOCKET sock);
  LineEnd SkipRestOfLine(SOCKET sock, std::size_t* bytes, int* last);
  SOCKET m_sockLost = plat::INVALID_SOCKET;  // a lost control socket, closed later
  bool m_bConnecting = false;                // inside ConnectSequence: its Cancel counts
  bool m_bPromptCancelled = false;           // a password prompt of the login was cancelled
  bool m_bConnectAborted = false;            // m_bAbort was set from the pump while connecting
  bool ConnectCancelled();
  std::string FailureText() const;
  int ReadGreeting(SOCKET sock);
  std::string m_strLastActivityText;
  unsigned long m_nActivityTexts = 0;
  // What a reconnect needs: the last successful connection's host, user and password (held
  // here only, never written anywhere), and the folder the session was in when it was lost.
  std::string m_strLoginHost;
  std::string m_strLoginUser;
  std::string m_strLoginPassword;
  std::string m_strLostDir;
  bool m_bQuietConnect = false;  // a reconnect: no Connecting window, no retries
  long long m_nLastCommandUs = 0;

  ISessionHost* m_pHost;
  // The options of the last (or next) connection sequence.
  ConnectionOptions m_options;
  std::vector<char> m_buffer;  // transfer buffer, sized to the block settings

  // Data connection mode: what the session learned (the choice is in m_options).
  DataMode m_dataMode = DataMode::Passive;
  bool m_bDataModeSettled = false;  // a data connection worked: no more fallback
  bool m_bEpsvRefused = false;
  bool m_bFallbackTried = false;  // the other mode was tried once on this connection
  std::string m_strDataModeNote;  // the fallback that found the mode, to show when done
  CDataConnection::Setup PrepareData(CDataConnection& conn, DataMode first, bool mayFallBack);
  void DataModeWorked(DataMode mode);
  void ShowDataModeNote();
  bool MayRetryInOtherMode(int attempt, int why) const;
  // After a data connection that never came: the server's replies to the command read and
  // dropped, so the other mode can be tried on a quiet control connection.
  bool DrainForFallback(SOCKET ctrl);
  bool FallBackAfterNoData(SOCKET ctrl, const CDataConnection& conn, int attempt, int why,
                           DataMode& mode, std::string& firstWhy);

  // TLS (connect.cpp): the channel of each encrypted socket.
  std::map<SOCKET, std::shared_ptr<CTlsChannel>> m_tls;
  bool m_bProtectData = false;   // PROT P accepted: every data connection is encrypted
  std::string m_strConnectName;  // the host name or address of the last Connect, port aside
  CertificateInfo m_refusedCertificate;
  CertificateInfo m_unverifiedCertificate;
  // The fingerprint of the certificate this session took (pinned, stored, or answered): its
  // reconnects and extra sessions take the same one without asking.
  std::string m_strAcceptedSha256;
  bool m_bHandshakeFailed = false;  // the last StartControlTls failed in the handshake itself
  std::shared_ptr<CTlsChannel> TlsOf(SOCKET s) const;
  // Whether a reply can be read from ctrl within ms.
  bool ReplyWaiting(SOCKET ctrl, int ms) const;
  // Replies before the one a command waits for that are taken for late ones, at most; and how
  // long such a reply may be followed by the awaited one (a PWD's: a transfer waits its limit).
  static constexpr int kMaxStrayReplies = 8;
  static constexpr int kLateReplyWaitSeconds = 2;
  // Drops the channel of s; notify sends close_notify first.
  void EndTls(SOCKET s, bool notify);
  // TLS on the new control connection, implicit (before the greeting) or by AUTH TLS; true
  // to go on (encrypted, or in clear where that is allowed), false with *why set.
  bool SecureControl(SOCKET sock, bool implicit, std::string* why);
  bool StartControlTls(SOCKET sock, std::string* why);
  // In the automatic mode only, and after asking where the profile has spoken TLS before.
  bool MayGoOnInClear(const std::string& cause, std::string* why);
  bool CertificateAccepted(const CTlsChannel& channel, SOCKET sock, std::string* why);
  bool ProtectData(SOCKET sock, std::string* why);

  // Transfer internals (transfer.cpp).
  // Every byte of a data connection, once it is set up, goes through these two: the one
  // place where a layer under the data path (encryption) takes its part. As plat::Recv/Send.
  int DataRecv(SOCKET data, void* buf, std::size_t len);
  int DataSend(SOCKET data, const void* buf, std::size_t len);
  int SendType(SOCKET ctrl, char type);
  SOCKET WaitForDataConnection(SOCKET ctrl);
  int AbortRetrieve(SOCKET ctrl, SOCKET data);
  int TransferSetupFailure(const char* why);
  std::string NoReplyText(const char* when) const;
  int TransferRefused(SOCKET ctrl);
  // Sends a transfer command (RETR, STOR, LIST, MLSD) and returns the class of its answer: a
  // completion before the 1yz is a late reply to an earlier command, and what follows counts.
  int TransferCommand(SOCKET ctrl, const std::string& command);
  // Waits (pumping, within `seconds`, until Cancel) for a reply on ctrl; true when one came.
  bool AwaitReply(SOCKET ctrl, int seconds);
  // After a download that nothing told the size of: whether the server's size of the file
  // (MLST, else a listing of it) agrees with what came. SIZE was asked before, where offered.
  bool UnknownSizeConfirmed(SOCKET ctrl, const std::string& command, char type);
  long long RemoteSizeAfter(SOCKET ctrl, const std::string& name);
  bool FinishDownload(bool commit);
  void TransferFailure(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int StoreBesideAndRename(const std::string& localPath, const std::string& remoteName, char type);
  int StoreToTemporary(const std::string& localPath, const std::string& remoteName, char type,
                       std::string* temp);
  bool RenameOver(const std::string& from, const std::string& to, char type);
  bool ReplaceAside(const std::string& from, const std::string& to);
  void DeleteQuietly(const std::string& remoteName);
  int OpenUploadSource(const std::string& localPath);
  int StoreInPlace(const std::string& localPath, const std::string& command, char type);
  // Ferrow's own name beside remoteName for this host, user and folder: the same on every run,
  // so that a leftover of a killed upload is written over by the next one. suffix: "ferrow-part"
  // or "ferrow-old"; dot: hidden.
  std::string UploadTempName(const std::string& remoteName, const char* suffix, bool dot) const;
  // What the server says of a file's size: SIZE where offered, else a listing of it.
  enum class RemoteSizeKind { Known, Absent, Unknown };
  struct RemoteSize {
    RemoteSizeKind kind = RemoteSizeKind::Unknown;
    long long bytes = -1;
  };
  RemoteSize RemoteSizeOf(const std::string& name, char type);
  RemoteSize ListedSizeOf(const std::string& name, char type);
  // Whether the file the last upload wrote holds what was sent; false with the cause said.
  bool StoredWhole(const std::string& name, char type);
  bool SizeIsWhatWasSent(long long bytes, char type) const;
  // RNFR of an existing file: whether the server would rename it (3yz), the code.
  int RenameProbe(const std::string& name);
  void SayUploadsInPlace(const char* why);
  void PumpIfDue(bool all);
  bool DataSocketGone(SOCKET data);
  long long m_nExpectedBytes = -1;  // size the server announced for the running download
  long long m_nUnsizedBytes = -1;   // bytes of the last download that nothing gave a size for
  bool m_bDataCut = false;          // its TLS data connection ended without close_notify
  bool m_bOverlapMismatch = false;  // a resume's bytes sent again differ from the partial's
  bool m_bRestUntrusted = false;    // a REST was answered 350 and then not kept
  bool m_bMlstRefused = false;
  bool m_bFileListingUseless = false;  // a listing of a file gave no size on this connection
  bool m_bUncheckedSaid = false;       // downloads here cannot be checked: said once
  bool m_bListingForSize = false;      // the running LIST is of one file, for its size
  int m_nEarlyReply = 0;               // completion reply read before the data connection came
  bool m_bDriverVerdict = false;       // the driver, not the copy loop, settles the result
  CDownloadFile m_download;            // temporary file of the running download
  long long m_nNextPumpUs = 0;
  long long m_nFreshSize = -1;  // SIZE answer just before the running download
  int m_fdUpload = -1;          // local file of the next upload, opened and checked
  bool m_bStoreSent = false;    // the last SendFile's transfer command was accepted
  int m_nStoreRefusal = 0;      // the reply code that refused the last SendFile's command
  long long m_nSentBytes = 0;   // bytes the last upload sent, its CR and LF bytes
  long long m_nSentCr = 0;
  long long m_nSentLf = 0;
  std::string m_strListenFailure;  // why the last OpenDataListener gave no listener
  std::string m_strTransferWhy;    // the cause the engine found for the last failure
  // What this connection's server refused (forgotten on a new connection).
  bool m_bSizeRefused = false;
  bool m_bRenameRefused = false;     // uploads go in place: the old copy is not protected
  bool m_bRenameWorks = false;       // an RNFR was accepted: uploads go beside and are renamed
  bool m_bDotTempRefused = false;    // temporaries have no leading dot
  bool m_bTempNamesRefused = false;  // no temporary name is taken: uploads go in place
  bool m_bTempNamesTried = false;    // a refused STOR of a temporary tried the other names
  bool m_bListSizeRefused = false;   // neither MLST nor LIST tells a file's size
  bool m_bNoSizeCheckSaid = false;   // said that a cut upload cannot be noticed
  bool m_bMdtmRefused = false;
  bool m_bMlsdRefused = false;     // offered but refused: this connection lists with LIST
  bool m_bListAllRefused = false;  // "LIST -a" refused or not understood: plain LIST

  // Server features (server_features.h): FEAT after the login, and the options it allows.
  SERVER_FEATURES m_features;
  std::vector<std::string>* m_pReplyLines = nullptr;  // when set, GetReply keeps every line
  void LearnFeatures(SOCKET sock);
  // Seconds the FEAT reply is waited for: a server that never answers FEAT costs this, not
  // the time limit.
  static constexpr int kFeatReplyWait = 5;
  // FEAT went unanswered on this connection: a 211 that comes before any other reply is its
  // late answer, and GetReply drops it.
  bool m_bFeatReplyOwed = false;
  // Modification times (seconds since 1970, UTC) that MLSD listings gave, by remote path.
  std::unordered_map<std::string, long long> m_listedTimes;
  long long m_nFreshTime = -1;  // the server's time of the running download; -1: unknown
  long long RemoteFileTime(SOCKET ctrl, const std::string& name);
  int m_nRestStream = -1;  // REST STREAM offered: 1 yes, 0 no, -1 not asked yet
  // The download about to run goes on in this partial file from this offset (REST accepted).
  std::string m_strResumePath;
  long long m_nResumeOffset = 0;
  // The partial's last bytes from the restart point on: sent again, they must be the same.
  std::string m_strResumeTail;
  bool OffersRestStream(SOCKET ctrl);
  // knownTime: the remote file's time already asked for (seconds, UTC), -1 when not.
  void PrepareResume(SOCKET ctrl, const std::string& remoteName, const std::string& localPath,
                     long long knownTime);
  bool SendRestart(SOCKET ctrl);
};

// An absolute remote path with "." and ".." steps and doubled or trailing slashes resolved by
// its text ("/a/b/../c/" gives "/a/c"); any other text as it is.
std::string NormalRemotePath(const std::string& path);
// A command line as the transcript shows it, with a password masked ("PASS ****").
std::string TranscriptText(const std::string& line);
// Doubles every byte 255 (Telnet IAC) of a command line, as the protocol requires.
std::string EscapeTelnetIac(const std::string& line);
// True when a remote name may serve as one local file or folder name.
bool IsSafeLocalName(const std::string& name);
