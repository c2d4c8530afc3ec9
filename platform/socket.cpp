#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

SOCKET Socket(int family) {
  int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  return s;
}

namespace {

int ConnectRaw(SOCKET s, const sockaddr* sa, socklen_t len) {
  if (::connect(s, sa, len) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return FailErrno();
  Wait wait;
  if (!wait.Until(s, POLLOUT)) return SOCKET_ERROR;
  int err = 0;
  socklen_t errLen = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) return FailErrno();
  if (err != 0) return Fail(WinsockFromErrno(err));
  return 0;
}

int BindRaw(SOCKET s, const sockaddr* sa, socklen_t len) {
  if (::bind(s, sa, len) != 0) return FailErrno();
  return 0;
}

SOCKET AcceptRaw(SOCKET s, sockaddr* peer, socklen_t size) {
  long r = Blocking(s, POLLIN, [&] {
    socklen_t len = size;
    return static_cast<long>(::accept4(s, peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
  });
  return r < 0 ? INVALID_SOCKET : static_cast<SOCKET>(r);
}

int NameRaw(int (*query)(int, sockaddr*, socklen_t*), SOCKET s, sockaddr* addr, socklen_t size) {
  socklen_t len = size;
  if (query(s, addr, &len) != 0) return FailErrno();
  return 0;
}

// Error of a non-blocking connect that has finished (0 when it connected).
int ConnectResult(SOCKET s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

}  // namespace

int Connect(SOCKET s, const sockaddr_in& addr) {
  return ConnectRaw(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

int Connect(SOCKET s, const sockaddr_storage& addr) {
  return ConnectRaw(s, reinterpret_cast<const sockaddr*>(&addr), AddressLength(addr));
}

int Bind(SOCKET s, const sockaddr_in& addr) {
  return BindRaw(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

int Bind(SOCKET s, const sockaddr_storage& addr) {
  return BindRaw(s, reinterpret_cast<const sockaddr*>(&addr), AddressLength(addr));
}

SOCKET ConnectAny(const std::vector<sockaddr_storage>& addrs, sockaddr_storage* connected) {
  if (addrs.empty()) {
    Fail(WSAHOST_NOT_FOUND);
    return INVALID_SOCKET;
  }
  // How long one try has before the next address is tried beside it.
  constexpr auto kHeadStart = std::chrono::milliseconds(250);
  struct Try {
    SOCKET s;
    std::size_t index;
  };
  std::vector<Try> tries;
  auto closeAll = [&] {
    for (const Try& t : tries) ::close(t.s);
    tries.clear();
  };
  int lastError = WSAECONNREFUSED;
  std::size_t next = 0;
  Clock::time_point nextStart = Clock::now();
  Wait wait;
  for (;;) {
    if (next < addrs.size() && (tries.empty() || Clock::now() >= nextStart)) {
      const sockaddr_storage& to = addrs[next];
      const std::size_t index = next++;
      nextStart = Clock::now() + kHeadStart;
      SOCKET s = Socket(to.ss_family);
      if (s == INVALID_SOCKET) {
        lastError = LastError();
        continue;
      }
      const auto* sa = reinterpret_cast<const sockaddr*>(&to);
      if (::connect(s, sa, AddressLength(to)) == 0) {
        closeAll();
        if (connected != nullptr) *connected = to;
        return s;
      }
      if (errno == EINPROGRESS || errno == EINTR) {
        tries.push_back({s, index});
      } else {
        lastError = WinsockFromErrno(errno);
        ::close(s);
      }
      continue;
    }
    if (tries.empty()) {
      Fail(lastError);
      return INVALID_SOCKET;
    }
    std::vector<pollfd> fds;
    for (const Try& t : tries) fds.push_back({t.s, POLLOUT, 0});
    int waitMs = kSliceMs;
    if (next < addrs.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, kSliceMs));
    }
    const int n = ::poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) {
      const int error = WinsockFromErrno(errno);
      closeAll();
      Fail(error);
      return INVALID_SOCKET;
    }
    for (std::size_t i = fds.size(); n > 0 && i-- > 0;) {
      if (fds[i].revents == 0) continue;
      const int err = ConnectResult(tries[i].s);
      if (err == 0) {
        const Try won = tries[i];
        tries.erase(tries.begin() + static_cast<long>(i));
        closeAll();
        if (connected != nullptr) *connected = addrs[won.index];
        return won.s;
      }
      lastError = WinsockFromErrno(err);
      ::close(tries[i].s);
      tries.erase(tries.begin() + static_cast<long>(i));
      // A refusal is an answer: the next address need not wait for its head start.
      nextStart = Clock::now();
    }
    const bool cancelled = !wait.Idle();
    if (cancelled || wait.TimedOut()) {
      closeAll();
      Fail(cancelled ? WSAEINTR : WSAETIMEDOUT);
      return INVALID_SOCKET;
    }
  }
}

int Listen(SOCKET s, int backlog) {
  if (::listen(s, backlog) != 0) return FailErrno();
  return 0;
}

SOCKET Accept(SOCKET s, sockaddr_in* addr) {
  sockaddr_in peer{};
  SOCKET r = AcceptRaw(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if (r != INVALID_SOCKET && addr != nullptr) *addr = peer;
  return r;
}

SOCKET Accept(SOCKET s, sockaddr_storage* addr) {
  sockaddr_storage peer{};
  SOCKET r = AcceptRaw(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if (r != INVALID_SOCKET && addr != nullptr) *addr = peer;
  return r;
}

int GetSockName(SOCKET s, sockaddr_in* addr) {
  return NameRaw(::getsockname, s, reinterpret_cast<sockaddr*>(addr), sizeof *addr);
}

int GetSockName(SOCKET s, sockaddr_storage* addr) {
  return NameRaw(::getsockname, s, reinterpret_cast<sockaddr*>(addr), sizeof *addr);
}

int GetPeerName(SOCKET s, sockaddr_in* addr) {
  return NameRaw(::getpeername, s, reinterpret_cast<sockaddr*>(addr), sizeof *addr);
}

int GetPeerName(SOCKET s, sockaddr_storage* addr) {
  return NameRaw(::getpeername, s, reinterpret_cast<sockaddr*>(addr), sizeof *addr);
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

long WaitingCall(SOCKET s, const std::function<long()>& op) {
  std::unique_ptr<Wait> wait;
  for (;;) {
    const long r = op();
    if (r >= 0 || (r != kWantRead && r != kWantWrite)) return r;
    if (!wait) wait = std::make_unique<Wait>();
    if (!wait->Until(s, r == kWantRead ? POLLIN : POLLOUT)) return SOCKET_ERROR;
  }
}

int Shutdown(SOCKET s, int how) {
  if (::shutdown(s, how) != 0) return FailErrno();
  return 0;
}

int CloseSocket(SOCKET s) {
  if (::close(s) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

namespace {

bool IsLocalhostName(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  return ::strcasecmp(name.c_str(), "localhost") == 0 || EndsWithNoCase(name, ".localhost");
}

// The name service's addresses of host for family (AF_UNSPEC: both), waiting like every
// blocking call; false with LastError set.
bool LookUp(const std::string& host, int family, std::vector<sockaddr_storage>* out) {
  // Names that cannot be valid, and the reserved ".invalid" domain, end here without asking
  // the name service.
  if (!PlausibleHostName(host) || EndsWithNoCase(host, ".invalid") ||
      EndsWithNoCase(host, ".invalid.") || ::strcasecmp(host.c_str(), "invalid") == 0) {
    SetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  ReapAbandoned();
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->hints.ai_family = family;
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
  out->clear();
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
        ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage addr{};
    std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
    SetAddressPort(addr, 0);
    // The resolver gives each address once per socket type it knows; one is enough.
    bool seen = false;
    for (const sockaddr_storage& known : *out)
      seen = seen || (known.ss_family == addr.ss_family && SameHost(known, addr));
    if (!seen) out->push_back(addr);
  }
  ::freeaddrinfo(result);
  if (out->empty()) SetLastError(WSANO_DATA);
  return !out->empty();
}

}  // namespace

bool ResolveHost(const std::string& host, in_addr* out) {
  // Dotted addresses are not names: callers fall back to ParseDottedAddress, as with
  // gethostbyname of old.
  in_addr numeric{};
  std::vector<sockaddr_storage> found;
  if (::inet_aton(host.c_str(), &numeric) != 0) {
    SetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  if (!LookUp(host, AF_INET, &found)) return false;
  *out = reinterpret_cast<const sockaddr_in*>(&found.front())->sin_addr;
  return true;
}

bool ResolveHostAll(const std::string& host, std::vector<sockaddr_storage>* out) {
  sockaddr_storage numeric{};
  if (ParseNumericAddress(host, &numeric)) {
    *out = {numeric};
    return true;
  }
  // Loopback by definition, whatever the hosts file says (many list only 127.0.0.1).
  if (IsLocalhostName(host)) {
    out->clear();
    for (const char* text : {"::1", "127.0.0.1"}) {
      ParseNumericAddress(text, &numeric);
      out->push_back(numeric);
    }
    return true;
  }
  return LookUp(host, AF_UNSPEC, out);
}

bool ParseDottedAddress(const std::string& text, in_addr* out) {
  // inet_aton takes the forms inet_addr takes, and also 255.255.255.255.
  in_addr addr{};
  if (text.empty() || ::inet_aton(text.c_str(), &addr) == 0) return false;
  *out = addr;
  return true;
}

bool ParseNumericAddress(const std::string& text, sockaddr_storage* out) {
  sockaddr_storage addr{};
  in_addr v4{};
  if (ParseDottedAddress(text, &v4)) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&addr);
    sin->sin_family = AF_INET;
    sin->sin_addr = v4;
    *out = addr;
    return true;
  }
  if (text.find(':') == std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  // Numeric only: never reaches the name service, so it cannot wait.
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  const bool ok = result->ai_family == AF_INET6 && result->ai_addrlen <= sizeof addr;
  if (ok) std::memcpy(&addr, result->ai_addr, result->ai_addrlen);
  ::freeaddrinfo(result);
  if (ok) *out = addr;
  return ok;
}

unsigned short AddressPort(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

void SetAddressPort(sockaddr_storage& addr, unsigned short port) {
  if (addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port);
}

socklen_t AddressLength(const sockaddr_storage& addr) {
  return addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool IPv4Of(const sockaddr_storage& addr, in_addr* out) {
  if (addr.ss_family == AF_INET) {
    *out = reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr;
    return true;
  }
  if (addr.ss_family != AF_INET6) return false;
  const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&a6)) return false;
  std::memcpy(&out->s_addr, a6.s6_addr + 12, 4);
  return true;
}

std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN + 16] = "?";
  in_addr v4{};
  if (IPv4Of(addr, &v4)) {
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  if (addr.ss_family != AF_INET6) return text;
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
  std::string out = text;
  // The zone as people type it: the interface's name where it has one.
  if (sin6->sin6_scope_id != 0) {
    char zone[IF_NAMESIZE] = "";
    out += '%';
    out += ::if_indextoname(sin6->sin6_scope_id, zone) != nullptr
               ? std::string(zone)
               : std::to_string(sin6->sin6_scope_id);
  }
  return out;
}

std::string AddressPortText(const sockaddr_storage& addr) {
  return JoinHostPort(AddressText(addr), AddressPort(addr));
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  in_addr a4{}, b4{};
  const bool aIs4 = IPv4Of(a, &a4);
  const bool bIs4 = IPv4Of(b, &b4);
  if (aIs4 || bIs4) return aIs4 && bIs4 && a4.s_addr == b4.s_addr;
  if (a.ss_family != AF_INET6 || b.ss_family != AF_INET6) return false;
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&a);
  const auto* b6 = reinterpret_cast<const sockaddr_in6*>(&b);
  return std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof a6->sin6_addr) == 0;
}

namespace {

// 1 to 65535 in decimal digits; 0 for anything else.
unsigned short PortNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const long value = std::strtol(digits.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

}  // namespace

bool SplitHostPort(const std::string& text, std::string* name, unsigned short* port) {
  *port = 0;
  if (!text.empty() && text.front() == '[') {
    const std::string::size_type close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    *name = text.substr(1, close - 1);
    if (close + 1 == text.size()) return true;
    // "[v6]:" is the default port, as in a link.
    if (text[close + 1] != ':') return false;
    if (close + 2 == text.size()) return true;
    *port = PortNumber(text.substr(close + 2));
    return *port != 0;
  }
  const std::string::size_type colon = text.find(':');
  // Two colons or more: an IPv6 address, which names no port without brackets.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
    *name = text;
    return !text.empty();
  }
  if (colon == 0) return false;
  *name = text.substr(0, colon);
  if (colon + 1 == text.size()) return true;
  *port = PortNumber(text.substr(colon + 1));
  return *port != 0;
}

std::string JoinHostPort(const std::string& name, unsigned short port) {
  const std::string host = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  return port == 0 ? host : host + ":" + std::to_string(port);
}

int ProtocolNumber(const std::string& protocol) {
  // The numbers of these two never change; no lookup (getprotobyname shares one static record
  // between threads, and minimal systems lack /etc/protocols).
  if (::strcasecmp(protocol.c_str(), "tcp") == 0) return IPPROTO_TCP;
  if (::strcasecmp(protocol.c_str(), "udp") == 0) return IPPROTO_UDP;
  return -1;
}

unsigned short ServicePort(const std::string& service, const std::string& protocol) {
  // getaddrinfo reads the services file reentrantly; getservbyname would share a static record
  // between the sessions that connect on several threads at once.
  const int number = ProtocolNumber(protocol);
  if (number < 0 || service.empty()) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = number == IPPROTO_TCP ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = number;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(nullptr, service.c_str(), &hints, &found) != 0 || found == nullptr) return 0;
  unsigned short port = 0;
  if (found->ai_family == AF_INET)
    port = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port;
  ::freeaddrinfo(found);
  return port;
}

}  // namespace plat
