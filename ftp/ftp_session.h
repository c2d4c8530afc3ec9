// CFtpSession: the one FTP engine. Blocking and procedural; it reaches the screen only
// through ISessionHost and reads the process-wide settings records.
//
// Results are the small integers callers rely on: reply classes 1-5, 550 unchanged, 0 for no
// valid reply, -1 for no socket; transfers 2 done, 5 failed, 6 aborted, 0 setup failure.
// Member functions are spread over control.cpp, login.cpp, transfer.cpp, commands.cpp and
// connect.cpp; the listing cache members live in listing/.
#pragma once

#include <netinet/in.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "ftp/session_host.h"
#include "platform/socket.h"

using plat::SOCKET;

class CFtpSession {
 public:
  explicit CFtpSession(ISessionHost& host);
  ~CFtpSession();
  CFtpSession(const CFtpSession&) = delete;
  CFtpSession& operator=(const CFtpSession&) = delete;

  ISessionHost& Host() { return *m_pHost; }

  // Control connection and replies.
  SOCKET Connect(const std::string& host, const std::string& service,
                 const std::string& protocol);
  int Quit();
  int SendCommand(SOCKET sock, const std::string& line);
  int Command(SOCKET sock, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int CommandCode(SOCKET sock, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int GetReply(SOCKET sock);
  int ReadReplyLine(SOCKET sock);
  int SendAll(SOCKET sock, const char* data, int length, int flags = 0);
  SOCKET ReleaseSocket(SOCKET sock);
  static std::string WinsockErrorText(int error);
  void StatusText(int pane, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void PumpOneMessage();
  void SetFrameTitle(const char* format, ...) __attribute__((format(printf, 2, 3)));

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

  // Remote directory and file commands.
  int SendCwd(SOCKET sock, const std::string& name);
  int ChangeDir(const std::string& name);
  int ParentDir();
  int SendPwd(SOCKET sock);
  int GetCurrentDir();
  int MakeDir(const std::string& name);
  int RemoveDir(const std::string& name);
  int DeleteRemoteFile(const std::string& name);
  int RenameRemote(const std::string& oldName, const std::string& newName);
  int ChangeMode(const std::string& mode, const std::string& name);
  int MakeAndEnterDir(const std::string& name);
  int MakeDirPath(const std::string& path);

  // Connection sequence.
  int ConnectSequence(const std::string& host, const std::string& user,
                      const std::string& password);
  int DetectSystemType(SOCKET ctrl);

  // Listing cache (listing/listing_cache.cpp).
  int ListDirectory(SOCKET sock, const std::string& command);
  int ReadListing(const std::string& name = {});

  // Recursive folder download (app/folder_transfer.cpp).
  int DownloadFolder(const std::string& remoteFolder, const std::string& localName = {});

  // State (the names other parts of the program read and write).
  int m_nBusy = 0;
  std::string m_szReply;  // last reply line, trailing blanks and line ends removed
  SOCKET m_sockCtrl = plat::INVALID_SOCKET;
  int m_bConnected = 0;
  int m_bAbort = 0;
  // The last activity text (pane 0): the reason of a failure that had no reply of its own.
  std::string m_strLastStatus;
  int m_nReplyDepth = 0;
  int m_nLastReply = 0;
  sockaddr_in m_addrRemote{};
  sockaddr_in m_addrLocal{};
  std::string m_szCmd;
  std::string m_szCurDir;
  std::string m_szLastError;
  int m_nSystemType = 0;
  std::string m_strHost;
  int m_bFirewall = 0;

  char m_cCurType = 'A';
  SOCKET m_sockListen = plat::INVALID_SOCKET;
  SOCKET m_sockData = plat::INVALID_SOCKET;
  sockaddr_in m_addrPeer{};
  std::string m_strActivity;
  int m_bAppend = 0;
  long m_nRestartOffset = 0;

  int m_bListingStale = 0;
  std::string m_strPrevDir;
  std::string m_szListFile;

 private:
  int CommandV(SOCKET sock, const char* format, va_list args);
  // How the last ReadReplyLine ended, and what it consumed.
  enum class LineEnd { LineFeed, Cut, Closed, Error };
  LineEnd m_lineEnd = LineEnd::LineFeed;
  std::size_t m_nLineBytes = 0;
  int m_nReadError = 0;     // WinSock number of the last failed read, 0 when none
  int m_nConnectError = 0;  // WinSock number of the last failed Connect
  bool m_bSystNoReply = false;
  void DropConnection(SOCKET sock, const std::string& why);
  std::string FailureText() const;
  int ReadGreeting(SOCKET sock);

  ISessionHost* m_pHost;
  std::vector<char> m_buffer;  // transfer buffer, sized to the block settings

  // Transfer internals (transfer.cpp).
  int SendType(SOCKET ctrl, char type);
  SOCKET WaitForDataConnection(SOCKET ctrl);
  int AbortRetrieve(SOCKET ctrl, SOCKET data);
  int TransferSetupFailure(const char* why);
  int TransferRefused(SOCKET ctrl);
  bool FinishDownload(bool commit);
  void PumpIfDue(bool all);
  bool DataSocketGone(SOCKET data);
  long long m_nExpectedBytes = -1;  // size the server announced for the running download
  int m_nEarlyReply = 0;            // completion reply read before the data connection came
  bool m_bDriverVerdict = false;    // the driver, not the copy loop, settles the result
  int m_fdDownload = -1;            // temporary file of the running download
  std::string m_strDownloadTemp;
  std::string m_strDownloadTarget;
  long long m_nNextPumpUs = 0;
};

// Doubles every byte 255 (Telnet IAC) of a command line, as the protocol requires.
std::string EscapeTelnetIac(const std::string& line);
// True when a remote name may serve as one local file or folder name.
bool IsSafeLocalName(const std::string& name);
// Deletes every "*.ftp" file in the "Cache" folder of the program's folder.
void DeleteListingCache();
