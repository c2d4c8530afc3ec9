// Blocking stream sockets with the semantics the engine was written for.
//
// Every call that can wait is a poll() loop over a non-blocking descriptor: between short
// slices it runs the pump hook (so the window keeps handling events), and it ends early with
// WSAEINTR (10004) when CancelBlockingCall() is used from inside that pump, or with
// WSAETIMEDOUT (10060) when the time limit passes without progress. Failures return
// SOCKET_ERROR (or INVALID_SOCKET) and leave a WinSock error number for LastError().
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <string>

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

SOCKET Socket();  // AF_INET, SOCK_STREAM, TCP
int Connect(SOCKET s, const sockaddr_in& addr);
int Bind(SOCKET s, const sockaddr_in& addr);
int Listen(SOCKET s, int backlog);
// Waits for a connection; addr receives the peer.
SOCKET Accept(SOCKET s, sockaddr_in* addr);
int GetSockName(SOCKET s, sockaddr_in* addr);
int GetPeerName(SOCKET s, sockaddr_in* addr);
// Bytes sent, or SOCKET_ERROR. Never raises SIGPIPE. May send fewer bytes than asked.
int Send(SOCKET s, const void* data, std::size_t len, int flags = 0);
// Bytes received (0 at end of stream), or SOCKET_ERROR. Waits until at least one byte.
int Recv(SOCKET s, void* buf, std::size_t len, int flags = 0);
int SetSockOptInt(SOCKET s, int level, int name, int value);
int Shutdown(SOCKET s, int how);  // how: SHUT_RDWR etc.
int CloseSocket(SOCKET s);

// Name service: the first IPv4 address of host (gethostbyname), or false with LastError set.
// Waits like the other blocking calls (pump, cancel, time limit). A dotted address is not a
// name (false, WSAHOST_NOT_FOUND: use ParseDottedAddress); neither are texts that cannot be
// host names nor names in the reserved ".invalid" domain, which never reach the name service.
bool ResolveHost(const std::string& host, in_addr* out);
// Dotted-quad text to an address (inet_addr); false for anything else.
bool ParseDottedAddress(const std::string& text, in_addr* out);
// Port of a service name in network byte order (getservbyname), or 0 when unknown.
unsigned short ServicePort(const std::string& service, const std::string& protocol);
// Protocol number (getprotobyname), or -1 when unknown.
int ProtocolNumber(const std::string& protocol);

}  // namespace plat
