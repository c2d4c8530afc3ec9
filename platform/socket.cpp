#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// Short enough that the window keeps painting, long enough that an idle wait costs nothing.
constexpr int kSliceMs = 15;

// Per thread: a session on a worker thread waits with its own pump and limit, never the
// window's.
thread_local std::function<void()> g_pump;
thread_local int g_timeLimit = 60;
thread_local int g_depth = 0;  // blocking calls waiting right now (nested through the pump)
thread_local unsigned g_cancelEpoch =
    0;  // bumped by CancelBlockingCall; a call started before it ends
thread_local int t_lastError = 0;

int Fail(int wsaError) {
  t_lastError = wsaError;
  return SOCKET_ERROR;
}

int FailErrno() {
  return Fail(WinsockFromErrno(errno));
}

bool WouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

// One blocking call's wait: poll in slices, pump between them, end on cancel or time limit.
class Wait {
 public:
  Wait() : epoch_(g_cancelEpoch) {
    if (g_timeLimit > 0) {
      limited_ = true;
      deadline_ = Clock::now() + std::chrono::seconds(g_timeLimit);
    }
    ++g_depth;
  }
  ~Wait() { --g_depth; }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  // True when fd is ready for events (or has an error to report); false with LastError set
  // when the call was cancelled or timed out.
  bool Until(int fd, short events) {
    // Called again after a wake-up that found nothing to do: serve the pump and the clock
    // first, so a descriptor that stays "ready" cannot spin forever.
    if (woken_) {
      if (!Idle()) return false;
      if (TimedOut()) {
        Fail(WSAETIMEDOUT);
        return false;
      }
    }
    woken_ = true;
    pollfd p{fd, events, 0};
    for (;;) {
      int n = ::poll(&p, 1, kSliceMs);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) {
        FailErrno();
        return false;
      }
      if (!Idle()) return false;
      if (TimedOut()) {
        // The pump may have run long: look once more before giving up.
        if (::poll(&p, 1, 0) > 0) return true;
        Fail(WSAETIMEDOUT);
        return false;
      }
    }
  }

  // Runs the pump; false (LastError WSAEINTR) when the call has been cancelled.
  bool Idle() {
    if (g_pump) {
      auto hook = g_pump;  // the hook may replace itself
      hook();
    }
    if (g_cancelEpoch != epoch_) {
      Fail(WSAEINTR);
      return false;
    }
    return true;
  }

  bool TimedOut() const { return limited_ && Clock::now() >= deadline_; }

 private:
  unsigned epoch_;
  bool woken_ = false;
  bool limited_ = false;
  Clock::time_point deadline_;
};

// Runs op (a system call returning -1 with errno on failure) at once, and again each time fd
// becomes ready for events, until it neither succeeds nor would block.
template <class Op>
long Blocking(int fd, short events, Op op) {
  std::unique_ptr<Wait> wait;  // made only when the first try would block
  for (;;) {
    long r = op();
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) return FailErrno();
    if (!wait) wait = std::make_unique<Wait>();
    if (!wait->Until(fd, events)) return SOCKET_ERROR;
  }
}

// Resolver requests given up on (cancelled or timed out) whose lookup thread still runs; they
// are freed once it has finished.
struct Lookup {
  std::string host;
  addrinfo hints{};
  gaicb cb{};
};
std::list<std::unique_ptr<Lookup>> g_abandoned;
std::mutex g_abandonedLock;  // lookups are given up on by sessions on any thread

void ReapAbandoned() {
  std::lock_guard<std::mutex> lock(g_abandonedLock);
  for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
    if (::gai_error(&(*it)->cb) != EAI_INPROGRESS) {
      if ((*it)->cb.ar_result != nullptr) ::freeaddrinfo((*it)->cb.ar_result);
      it = g_abandoned.erase(it);
    } else {
      ++it;
    }
  }
}

// Syntax of a host name (letters, digits, '-', '_', dots between labels); anything else is
// never sent to the name service.
bool PlausibleHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && ::strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

}  // namespace

void SetPumpHook(std::function<void()> hook) {
  g_pump = std::move(hook);
}
std::function<void()> PumpHook() {
  return g_pump;
}
void SetTimeLimit(int seconds) {
  g_timeLimit = seconds;
}
int TimeLimit() {
  return g_timeLimit;
}

int LastError() {
  return t_lastError;
}
void SetLastError(int error) {
  t_lastError = error;
}

int WinsockFromErrno(int err, bool resolver) {
  if (resolver || err < 0) {
    switch (err) {
      case 0:
        return 0;
      case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
      case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
      case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
      case EAI_AGAIN:
        return WSATRY_AGAIN;
      case EAI_FAIL:
        return WSANO_RECOVERY;
      case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
      case EAI_SERVICE:
        return WSAHOST_NOT_FOUND;
      case EAI_MEMORY:
        return WSAENOBUFS;
#ifdef EAI_CANCELED
      case EAI_CANCELED:
        return WSAEINTR;
#endif
      case EAI_SYSTEM:
        return WinsockFromErrno(errno, false);
      default:
        if (!resolver) break;
        return WSANO_RECOVERY;
    }
  }
  switch (err) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAENOTSOCK;
    case EACCES:
      return 10013;  // WSAEACCES
    case EFAULT:
      return 10014;  // WSAEFAULT
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case EINPROGRESS:
      return WSAEINPROGRESS;
    case EALREADY:
      return 10037;  // WSAEALREADY
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return 10051;  // WSAENETUNREACH
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return 10056;  // WSAEISCONN
    case ENOTCONN:
      return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      // Any other failure of the network layer: callers treat this one as fatal.
      return WSAENETDOWN;
  }
}

bool IsBlocking() {
  return g_depth > 0;
}

void CancelBlockingCall() {
  if (g_depth > 0) ++g_cancelEpoch;
}

SOCKET Socket() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  return s;
}

int Connect(SOCKET s, const sockaddr_in& addr) {
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  if (::connect(s, sa, sizeof addr) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return FailErrno();
  Wait wait;
  if (!wait.Until(s, POLLOUT)) return SOCKET_ERROR;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailErrno();
  if (err != 0) return Fail(WinsockFromErrno(err));
  return 0;
}

int Bind(SOCKET s, const sockaddr_in& addr) {
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return FailErrno();
  return 0;
}

int Listen(SOCKET s, int backlog) {
  if (::listen(s, backlog) != 0) return FailErrno();
  return 0;
}

SOCKET Accept(SOCKET s, sockaddr_in* addr) {
  sockaddr_in peer{};
  long r = Blocking(s, POLLIN, [&] {
    socklen_t len = sizeof peer;
    return static_cast<long>(
        ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
  });
  if (r < 0) return INVALID_SOCKET;
  if (addr != nullptr) *addr = peer;
  return static_cast<SOCKET>(r);
}

int GetSockName(SOCKET s, sockaddr_in* addr) {
  socklen_t len = sizeof *addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(addr), &len) != 0) return FailErrno();
  return 0;
}

int GetPeerName(SOCKET s, sockaddr_in* addr) {
  socklen_t len = sizeof *addr;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(addr), &len) != 0) return FailErrno();
  return 0;
}

int Send(SOCKET s, const void* data, std::size_t len, int flags) {
  return static_cast<int>(Blocking(s, POLLOUT, [&] {
    return static_cast<long>(::send(s, data, len, flags | MSG_NOSIGNAL | MSG_DONTWAIT));
  }));
}

int Recv(SOCKET s, void* buf, std::size_t len, int flags) {
  // Urgent data is announced by POLLPRI, ordinary data by POLLIN.
  short events = (flags & kMsgOob) ? POLLPRI : POLLIN;
  return static_cast<int>(Blocking(
      s, events, [&] { return static_cast<long>(::recv(s, buf, len, flags | MSG_DONTWAIT)); }));
}

int SetSockOptInt(SOCKET s, int level, int name, int value) {
  if (::setsockopt(s, level, name, &value, sizeof value) != 0) return FailErrno();
  return 0;
}

int Shutdown(SOCKET s, int how) {
  if (::shutdown(s, how) != 0) return FailErrno();
  return 0;
}

int CloseSocket(SOCKET s) {
  if (::close(s) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

bool ResolveHost(const std::string& host, in_addr* out) {
  // Dotted addresses are not names: callers fall back to ParseDottedAddress, as with
  // gethostbyname of old. Names that cannot be valid, and the reserved ".invalid" domain,
  // end here without asking the name service.
  in_addr numeric{};
  if (::inet_aton(host.c_str(), &numeric) != 0 || !PlausibleHostName(host) ||
      EndsWithNoCase(host, ".invalid") || EndsWithNoCase(host, ".invalid.") ||
      ::strcasecmp(host.c_str(), "invalid") == 0) {
    SetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  ReapAbandoned();
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->cb.ar_name = lookup->host.c_str();
  lookup->cb.ar_request = &lookup->hints;
  gaicb* list[1] = {&lookup->cb};
  int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) {
    SetLastError(WinsockFromErrno(rc, true));
    return false;
  }
  {
    Wait wait;
    while ((rc = ::gai_error(&lookup->cb)) == EAI_INPROGRESS) {
      timespec slice{0, kSliceMs * 1000000L};
      const gaicb* pending[1] = {&lookup->cb};
      ::gai_suspend(pending, 1, &slice);
      if (::gai_error(&lookup->cb) != EAI_INPROGRESS) continue;
      bool stop = !wait.Idle();
      if (!stop && wait.TimedOut()) {
        SetLastError(WSATRY_AGAIN);
        stop = true;
      }
      if (stop) {
        int error = LastError();
        if (::gai_cancel(&lookup->cb) == EAI_NOTCANCELED) {
          std::lock_guard<std::mutex> lock(g_abandonedLock);
          g_abandoned.push_back(std::move(lookup));
        } else if (lookup->cb.ar_result != nullptr)
          ::freeaddrinfo(lookup->cb.ar_result);
        SetLastError(error);
        return false;
      }
    }
  }
  addrinfo* result = lookup->cb.ar_result;
  if (rc != 0 || result == nullptr) {
    if (result != nullptr) ::freeaddrinfo(result);
    SetLastError(rc != 0 ? WinsockFromErrno(rc, true) : WSANO_DATA);
    return false;
  }
  bool found = false;
  for (addrinfo* ai = result; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
      *out = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      found = true;
    }
  }
  ::freeaddrinfo(result);
  if (!found) SetLastError(WSANO_DATA);
  return found;
}

bool ParseDottedAddress(const std::string& text, in_addr* out) {
  // inet_aton takes the forms inet_addr takes, and also 255.255.255.255.
  in_addr addr{};
  if (text.empty() || ::inet_aton(text.c_str(), &addr) == 0) return false;
  *out = addr;
  return true;
}

unsigned short ServicePort(const std::string& service, const std::string& protocol) {
  const servent* se = ::getservbyname(service.c_str(), protocol.c_str());
  return se != nullptr ? static_cast<unsigned short>(se->s_port) : 0;
}

int ProtocolNumber(const std::string& protocol) {
  if (const protoent* pe = ::getprotobyname(protocol.c_str()); pe != nullptr) return pe->p_proto;
  // Minimal systems may lack /etc/protocols; the numbers of these two never change.
  if (::strcasecmp(protocol.c_str(), "tcp") == 0) return IPPROTO_TCP;
  if (::strcasecmp(protocol.c_str(), "udp") == 0) return IPPROTO_UDP;
  return -1;
}

}  // namespace plat
