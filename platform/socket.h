// Blocking stream sockets with the semantics the engine was written for.
//
// Every call that can wait is a poll() loop over a non-blocking descriptor: between short
// slices it runs the pump hook (so the window keeps handling events), and it ends early with
// WSAEINTR (10004) when CancelBlockingCall() is used from inside that pump, or with
// WSAETIMEDOUT (10060) when the time limit passes without progress. Failures return
// SOCKET_ERROR (or INVALID_SOCKET) and leave a WinSock error number for LastError().
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace plat {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// WinSock error numbers that callers test by name.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// Flags for Send/Recv; the values are the POSIX ones.
inline constexpr int kMsgPeek = 0x02;  // MSG_PEEK
inline constexpr int kMsgOob = 0x01;   // MSG_OOB

// Runs between poll slices of every blocking call (the window's event pump). The hook, the
// time limit and CancelBlockingCall belong to the calling thread.
void SetPumpHook(std::function<void()> hook);
std::function<void()> PumpHook();
// Seconds a blocking call may wait without progress; 0 or less waits without a limit.
void SetTimeLimit(int seconds);
int TimeLimit();

// WinSock number of the last failure on this thread (WSAGetLastError).
int LastError();
void SetLastError(int error);
// errno (or a resolver EAI_ code when resolver is true; the negative EAI_ codes are
// recognised without it) as a WinSock number.
int WinsockFromErrno(int err, bool resolver = false);

// True while a blocking call is waiting (WSAIsBlocking).
bool IsBlocking();
// Ends the blocking call in progress with WSAEINTR (WSACancelBlockingCall).
void CancelBlockingCall();

SOCKET Socket(int family = AF_INET);  // SOCK_STREAM, TCP; AF_INET or AF_INET6
int Connect(SOCKET s, const sockaddr_in& addr);
int Connect(SOCKET s, const sockaddr_storage& addr);
int Bind(SOCKET s, const sockaddr_in& addr);
int Bind(SOCKET s, const sockaddr_storage& addr);
int Listen(SOCKET s, int backlog);
// Waits for a connection; addr receives the peer.
SOCKET Accept(SOCKET s, sockaddr_in* addr);
SOCKET Accept(SOCKET s, sockaddr_storage* addr);
inline SOCKET Accept(SOCKET s, std::nullptr_t) {
  return Accept(s, static_cast<sockaddr_storage*>(nullptr));
}
int GetSockName(SOCKET s, sockaddr_in* addr);
int GetSockName(SOCKET s, sockaddr_storage* addr);
int GetPeerName(SOCKET s, sockaddr_in* addr);
int GetPeerName(SOCKET s, sockaddr_storage* addr);
// A new socket of each address's family connected to the first of addrs that answers. The
// next address is tried when one fails, or when it has not answered within a quarter of a
// second (the earlier tries go on meanwhile): a name whose first address is unreachable
// still connects quickly. All of it within one time limit, with pump and cancel; connected
// receives the address that answered. INVALID_SOCKET with the last failure in LastError.
SOCKET ConnectAny(const std::vector<sockaddr_storage>& addrs, sockaddr_storage* connected);
// Bytes sent, or SOCKET_ERROR. Never raises SIGPIPE. May send fewer bytes than asked.
int Send(SOCKET s, const void* data, std::size_t len, int flags = 0);
// Bytes received (0 at end of stream), or SOCKET_ERROR. Waits until at least one byte.
int Recv(SOCKET s, void* buf, std::size_t len, int flags = 0);
int SetSockOptInt(SOCKET s, int level, int name, int value);

// For a protocol layered on a socket (TLS): runs op at once, and again each time s is ready
// for what op asked, with the pump, Cancel and time limit of every other blocking call. op
// returns its result (>= 0) when done, kWantRead or kWantWrite to wait, or SOCKET_ERROR with
// LastError set.
inline constexpr long kWantRead = -2;
inline constexpr long kWantWrite = -3;
long WaitingCall(SOCKET s, const std::function<long()>& op);
int Shutdown(SOCKET s, int how);  // how: SHUT_RDWR etc.
int CloseSocket(SOCKET s);

// Name service: the first IPv4 address of host (gethostbyname), or false with LastError set.
// Waits like the other blocking calls (pump, cancel, time limit). A dotted address is not a
// name (false, WSAHOST_NOT_FOUND: use ParseDottedAddress); neither are texts that cannot be
// host names nor names in the reserved ".invalid" domain, which never reach the name service.
bool ResolveHost(const std::string& host, in_addr* out);
// Dotted-quad text to an address (inet_addr); false for anything else.
bool ParseDottedAddress(const std::string& text, in_addr* out);
// Every address of host (IPv6 and IPv4, in the order the resolver prefers), waiting like
// ResolveHost. A numeric address of either family is itself; "localhost" and names below it
// are the loopback addresses ::1 and 127.0.0.1 without asking the name service.
bool ResolveHostAll(const std::string& host, std::vector<sockaddr_storage>* out);
// An address of either family as text: the forms inet_aton takes, or an IPv6 address (with
// a "%scope" where it has one); port 0. False for anything else, a name included.
bool ParseNumericAddress(const std::string& text, sockaddr_storage* out);

// Addresses of either family.
unsigned short AddressPort(const sockaddr_storage& addr);  // host byte order
void SetAddressPort(sockaddr_storage& addr, unsigned short port);
socklen_t AddressLength(const sockaddr_storage& addr);
// "127.0.0.1", "::1"; an IPv4 address mapped into IPv6 shows as the IPv4 one.
std::string AddressText(const sockaddr_storage& addr);
// "127.0.0.1:21", "[::1]:2121".
std::string AddressPortText(const sockaddr_storage& addr);
// The same host (ports aside), an IPv4 address and its IPv6-mapped form counting as one.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);
// The IPv4 address of addr, also when it is mapped into IPv6; false for a real IPv6 one.
bool IPv4Of(const sockaddr_storage& addr, in_addr* out);

// A host field: "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 address (no port).
// name receives the host without brackets, port the number (0 when none is given). False
// when the text is none of these (a bracket left open, a port that is no number).
bool SplitHostPort(const std::string& text, std::string* name, unsigned short* port);
// The host field for name and port (port 0: none); an IPv6 address gets its brackets.
std::string JoinHostPort(const std::string& name, unsigned short port);
// Port of a service name in network byte order (from the services file, safe on any thread),
// or 0 when unknown.
unsigned short ServicePort(const std::string& service, const std::string& protocol);
// Protocol number of "tcp" or "udp", or -1 for any other.
int ProtocolNumber(const std::string& protocol);

}  // namespace plat
