// One data connection of a transfer or listing, opened in the session's mode: active (PORT,
// the server connects to our listener) or passive (EPSV, else PASV; we connect to the server).
//
// The object owns its sockets until the copy takes the data socket over; whatever it still
// holds when it goes out of scope is closed, on every path.
#pragma once

#include <string>
#include <utility>

#include "platform/socket.h"

class CFtpSession;

enum class DataMode { Active, Passive };

inline DataMode OtherMode(DataMode mode) {
  return mode == DataMode::Active ? DataMode::Passive : DataMode::Active;
}
const char* DataModeKey(DataMode mode);  // "ACTIVE" or "PASSIVE", as the profile stores it

// A socket that closes itself. Move-only.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(plat::SOCKET s) : m_sock(s) {}
  ~SocketHandle() { Reset(); }
  SocketHandle(SocketHandle&& other) noexcept : m_sock(other.Release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  plat::SOCKET Get() const { return m_sock; }
  explicit operator bool() const { return m_sock != plat::INVALID_SOCKET; }
  plat::SOCKET Release() {
    plat::SOCKET s = m_sock;
    m_sock = plat::INVALID_SOCKET;
    return s;
  }
  void Reset(plat::SOCKET s = plat::INVALID_SOCKET);

 private:
  plat::SOCKET m_sock = plat::INVALID_SOCKET;
};

// A download's temporary file beside its target: Commit renames it over the target; one that
// is not committed is removed, at the latest when the object goes, unless it is a partial file
// opened for a resume (OpenPartial): that one keeps what arrived for the next try, unless
// DropPartial says its bytes are not worth keeping. Move-only.
class CDownloadFile {
 public:
  CDownloadFile() = default;
  ~CDownloadFile() { Discard(); }
  CDownloadFile(CDownloadFile&& other) noexcept { *this = std::move(other); }
  CDownloadFile& operator=(CDownloadFile&& other) noexcept;
  CDownloadFile(const CDownloadFile&) = delete;
  CDownloadFile& operator=(const CDownloadFile&) = delete;

  // A fresh temporary file for target (a previous one is discarded); false when it cannot be
  // created.
  bool Open(const std::string& target, unsigned mode);
  // The partial file at partialPath, its first `offset` bytes kept and the rest cut, written on
  // from there; false when it cannot be had (another download holds it).
  bool OpenPartial(const std::string& target, const std::string& partialPath, long long offset,
                   unsigned mode);
  // What arrived is not a prefix of the remote file (a write failed, too many bytes).
  void DropPartial() { m_bKeep = false; }
  // The partial file the last Discard kept, or empty.
  const std::string& KeptPartial() const { return m_kept; }
  void ForgetKept() { m_kept.clear(); }
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  const std::string& Target() const { return m_target; }
  // Closed and renamed over the target; false (and the temporary gone) when either fails.
  bool Commit();
  void Discard();

 private:
  int m_fd = -1;
  std::string m_temp;
  std::string m_target;
  bool m_bKeep = false;
  std::string m_kept;
};

class CDataConnection {
 public:
  CDataConnection(CFtpSession& session, plat::SOCKET ctrl) : m_session(session), m_ctrl(ctrl) {}
  ~CDataConnection();
  CDataConnection(const CDataConnection&) = delete;
  CDataConnection& operator=(const CDataConnection&) = delete;

  enum class Setup {
    Ready,       // the transfer command may go out
    ModeFailed,  // this mode cannot carry data here (refused, unreachable): the other may
    Failed,      // nothing more to try (no reply, Cancel)
  };
  // Before the transfer command. On failure Why() names the cause.
  Setup Prepare(DataMode mode);
  // After the transfer command was accepted: the data socket, handed over to the caller, or
  // INVALID_SOCKET with LastError set.
  plat::SOCKET Open();
  // Closes whatever is held, for another try.
  void Close();

  DataMode Mode() const { return m_mode; }
  const std::string& Why() const { return m_why; }
  void SetWhy(std::string why) { m_why = std::move(why); }

 private:
  Setup PreparePassive();
  // The port of a 229 or 227 reply in network order, 0 when it names none.
  static unsigned short PortOf229(const std::string& reply);
  static unsigned short PortOf227(const std::string& reply);
  Setup ConnectTo(unsigned short port);
  // s after its TLS handshake where data is encrypted; INVALID_SOCKET (s closed) when that fails.
  plat::SOCKET Secured(plat::SOCKET s);

  CFtpSession& m_session;
  plat::SOCKET m_ctrl;
  DataMode m_mode = DataMode::Active;
  SocketHandle m_listener;  // active: waiting for the server
  SocketHandle m_data;      // passive: connected before the command
  std::string m_why;
};
