// The blocking-with-pump socket layer over loopback.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ostream>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plat;
using Clock = std::chrono::steady_clock;

// Both fields are stored in network byte order. Port 0 asks the kernel for a free port when the
// address is bound.
sockaddr_in Loopback(unsigned short port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listener on 127.0.0.1 and one client connected to it through the layer under test.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPumpHook(nullptr);
    SetTimeLimit(5);
    listener_ = Socket();
    ASSERT_NE(listener_, INVALID_SOCKET);
    ASSERT_EQ(SetSockOptInt(listener_, SOL_SOCKET, SO_REUSEADDR, 1), 0);
    ASSERT_EQ(Bind(listener_, Loopback()), 0);
    ASSERT_EQ(Listen(listener_, 4), 0);
    // The listener was bound to port 0, so the port the kernel chose has to be read back before
    // the client can connect.
    ASSERT_EQ(GetSockName(listener_, &addr_), 0);
    client_ = Socket();
    ASSERT_NE(client_, INVALID_SOCKET);
    // One thread can do both ends: the kernel completes the connection into the listen queue, and
    // Accept picks it up afterwards.
    ASSERT_EQ(Connect(client_, addr_), 0) << LastError();
    sockaddr_in peer{};
    server_ = Accept(listener_, &peer);
    ASSERT_NE(server_, INVALID_SOCKET) << LastError();
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
  // Hooks set by the tests capture their locals by reference, so the hook is cleared before
  // anything else runs. Sockets still INVALID_SOCKET, after a failed SetUp or a close within a
  // test, are skipped.
  void TearDown() override {
    SetPumpHook(nullptr);
    SetTimeLimit(60);
    for (SOCKET s : {client_, server_, listener_})
      if (s != INVALID_SOCKET) CloseSocket(s);
  }
  // Writes with the plain system call, so that the layer under test is used on the client's side
  // only.
  void ServerWrite(const std::string& text) {
    ASSERT_EQ(::send(server_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  SOCKET listener_ = INVALID_SOCKET, client_ = INVALID_SOCKET, server_ = INVALID_SOCKET;
  sockaddr_in addr_{};
};

TEST_F(SocketTest, PeekLeavesDataAndRecvTakesIt) {
  ServerWrite("220 Ready\r\n331 Next\r\n");
  char buf[82] = {};
  // Wait until both lines are there, then peek twice: nothing is consumed.
  int n = 0;
  // TCP may deliver the text in pieces, so the peek is repeated until all 21 bytes (11 + 10) are
  // there.
  for (int i = 0; i < 100 && n < 21; ++i) n = Recv(client_, buf, sizeof buf, kMsgPeek);
  ASSERT_EQ(n, 21);
  int pumps = 0;
  SetPumpHook([&] { ++pumps; });  // data that is there is taken without waiting
  EXPECT_EQ(std::string(buf, 11), "220 Ready\r\n");
  ASSERT_EQ(Recv(client_, buf, sizeof buf, kMsgPeek), 21);
  // Asking for exactly 11 bytes takes the first line and leaves the 10 of the second for the next
  // call.
  ASSERT_EQ(Recv(client_, buf, 11), 11);
  EXPECT_EQ(std::string(buf, 11), "220 Ready\r\n");
  ASSERT_EQ(Recv(client_, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf, 10), "331 Next\r\n");
  EXPECT_EQ(pumps, 0);
  EXPECT_FALSE(IsBlocking());
}

TEST_F(SocketTest, SendReachesPeerAndUrgentByteArrivesOutOfBand) {
  ASSERT_EQ(Send(client_, "ABOR\r\n", 6), 6);
  ASSERT_EQ(Send(client_, "!", 1, kMsgOob), 1);
  char buf[16] = {};
  std::string got;
  // A stream may split the six bytes over several reads. The urgent byte isn't among them, as it
  // travels outside the normal data.
  while (got.size() < 6) {
    ssize_t n = ::recv(server_, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "ABOR\r\n");
  char urgent = 0;
  ssize_t n = -1;
  // Reading urgent data fails until it has arrived, so this tries up to 200 times, 5 ms apart,
  // about one second in all.
  for (int i = 0; i < 200 && n != 1; ++i) {
    n = ::recv(server_, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
    if (n != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(n, 1);
  EXPECT_EQ(urgent, '!');
}

TEST_F(SocketTest, EndOfStreamGivesZero) {
  ::shutdown(server_, SHUT_WR);
  // The server has shut down only its sending side; the client sees an orderly end, which is 0 and
  // not SOCKET_ERROR.
  char buf[8];
  EXPECT_EQ(Recv(client_, buf, sizeof buf), 0);
}

TEST_F(SocketTest, CancelFromThePumpEndsTheCallWith10004) {
  int pumps = 0;
  SetPumpHook([&] {
    EXPECT_TRUE(IsBlocking());
    // The server stays silent, so only this cancel can end the wait early. The count of exactly 3
    // checked below shows that the pump isn't run again once the call is cancelled.
    if (++pumps == 3) CancelBlockingCall();
  });
  char buf[8];
  EXPECT_EQ(Recv(client_, buf, sizeof buf), SOCKET_ERROR);
  EXPECT_EQ(LastError(), WSAEINTR);
  EXPECT_EQ(pumps, 3);
  EXPECT_FALSE(IsBlocking());

  // The cancel belonged to that call only: the next one waits for data as usual.
  SetPumpHook([&] { ++pumps; });
  // A cancel left over from the first call would make the next Recv fail although its byte is on
  // the way.
  ServerWrite("x");
  EXPECT_EQ(Recv(client_, buf, sizeof buf), 1);
}

TEST_F(SocketTest, CancelInsideANestedCallEndsEveryCallInProgress) {
  // The inner call needs a silent connection of its own, apart from the fixture's client and
  // server.
  SOCKET other = Socket();
  ASSERT_EQ(Connect(other, addr_), 0);
  SOCKET otherServer = Accept(listener_, nullptr);
  ASSERT_NE(otherServer, INVALID_SOCKET);

  int depthSeen = 0, innerResult = 0, innerError = 0;
  bool nested = false;
  SetPumpHook([&] {
    if (!nested) {
      // Set before the inner Recv, because that call runs this same hook: with the flag still
      // false, each pump would start another Recv inside the last.
      nested = true;  // the pump runs another blocking call, as a handler would
      char b[4];
      innerResult = Recv(other, b, sizeof b);
      innerError = LastError();
    } else {
      // The 2 is a mark that the second level was reached while a call was in progress, not a
      // depth that was counted.
      depthSeen = IsBlocking() ? 2 : 0;
      CancelBlockingCall();
    }
  });
  char buf[8];
  EXPECT_EQ(Recv(client_, buf, sizeof buf), SOCKET_ERROR);
  EXPECT_EQ(LastError(), WSAEINTR);
  EXPECT_EQ(innerResult, SOCKET_ERROR);
  EXPECT_EQ(innerError, WSAEINTR);
  EXPECT_EQ(depthSeen, 2);
  EXPECT_FALSE(IsBlocking());
  // TearDown knows only the fixture's three sockets, so these two are closed here.
  CloseSocket(other);
  CloseSocket(otherServer);
}

TEST_F(SocketTest, SilentPeerEndsWith10060AfterTheTimeLimit) {
  SetTimeLimit(1);
  int pumps = 0;
  SetPumpHook([&] { ++pumps; });
  auto start = Clock::now();
  char buf[8];
  EXPECT_EQ(Recv(client_, buf, sizeof buf), SOCKET_ERROR);
  EXPECT_EQ(LastError(), WSAETIMEDOUT);
  // The limit is 1000 ms; 50 ms are allowed for coarse timing.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_GT(pumps, 5);  // the window was served while waiting
}

// The limit applies to each wait and not to the transfer: 60 gaps of 30 ms make 1800 ms, but each
// Recv returns once some bytes are there.
TEST_F(SocketTest, OneBytePerSliceNeverTimesOut) {
  SetTimeLimit(1);
  constexpr int kBytes = 60;  // one byte every 30 ms: nearly twice the time limit in all
  std::thread trickle([fd = server_] {
    for (int i = 0; i < kBytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      char c = static_cast<char>('a' + i % 26);
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    }
  });
  std::string got;
  auto start = Clock::now();
  int result = 0;
  while (got.size() < kBytes && Clock::now() - start < std::chrono::seconds(10)) {
    char buf[16];
    result = Recv(client_, buf, sizeof buf);
    if (result <= 0) break;
    got.append(buf, static_cast<std::size_t>(result));
  }
  // Joined before the checks, since destroying a thread that is still joinable ends the program.
  trickle.join();
  EXPECT_GT(result, 0) << "error " << LastError();
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kBytes));
  // Longer than the one-second limit, so the transfer did outlast it; 1500 leaves room below the
  // expected 1800 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(SocketTest, AcceptWaitIsBoundedByTheTimeLimit) {
  SetTimeLimit(1);
  // SetUp has already accepted the only connection, so the queue is empty and nothing can end the
  // wait but the limit.
  EXPECT_EQ(Accept(listener_, nullptr), INVALID_SOCKET);
  EXPECT_EQ(LastError(), WSAETIMEDOUT);
}

TEST_F(SocketTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  CloseSocket(server_);
  // Keeps TearDown from closing the same descriptor a second time.
  server_ = INVALID_SOCKET;
  std::string block(65536, 'x');
  int result = 0;
  // The first sends may succeed, since they only fill local buffers; a later one fails once the
  // peer's reset has come back. The bound of 50 blocks is about 3.2 MB.
  for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i)
    result = Send(client_, block.data(), block.size());
  ASSERT_EQ(result, SOCKET_ERROR);
  EXPECT_TRUE(LastError() == WSAECONNRESET || LastError() == WSAESHUTDOWN) << LastError();
}

TEST(SocketConnect, NobodyListeningMapsTo10061) {
  SOCKET probe = Socket();
  // Binding without listening is a way to learn a port number that is free at this moment.
  ASSERT_EQ(Bind(probe, Loopback()), 0);
  sockaddr_in addr{};
  ASSERT_EQ(GetSockName(probe, &addr), 0);
  CloseSocket(probe);  // the port is free again and nobody listens on it

  SOCKET s = Socket();
  EXPECT_EQ(Connect(s, addr), SOCKET_ERROR);
  EXPECT_EQ(LastError(), WSAECONNREFUSED);
  CloseSocket(s);
}

TEST(SocketResolve, NamesAndAddresses) {
  in_addr a{};
  ASSERT_TRUE(ResolveHost("localhost", &a));
  // Compares only the top byte, so any 127.x.x.x address will do.
  EXPECT_EQ(ntohl(a.s_addr) >> 24, 127u);

  for (const char* bad : {"no-such-host.invalid", "NO-SUCH.INVALID.", "bad host", "a..b", ""}) {
    // Clears the error of the previous name, so that it can't satisfy the range check for this
    // one.
    SetLastError(0);
    EXPECT_FALSE(ResolveHost(bad, &a)) << bad;
    // A range, because which resolver error comes back can depend on the machine's name service:
    // 11001 is host not found, 11004 no data.
    EXPECT_GE(LastError(), 11001) << bad;
    EXPECT_LE(LastError(), 11004) << bad;
  }
  // A dotted address is not a name; it is parsed instead.
  EXPECT_FALSE(ResolveHost("127.0.0.1", &a));
  ASSERT_TRUE(ParseDottedAddress("127.0.0.1", &a));
  EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
  // This address has the same bits as INADDR_NONE, the classic failure value, so success has to be
  // reported apart from the address.
  ASSERT_TRUE(ParseDottedAddress("255.255.255.255", &a));
  EXPECT_EQ(a.s_addr, 0xFFFFFFFFu);
  EXPECT_FALSE(ParseDottedAddress("1.2.3.x", &a));
  EXPECT_FALSE(ParseDottedAddress("", &a));

  EXPECT_EQ(ProtocolNumber("tcp"), IPPROTO_TCP);
  EXPECT_EQ(ProtocolNumber("no-such-protocol"), -1);
  EXPECT_EQ(ServicePort("no-such-service", "tcp"), 0);
}

// Sessions connect on several threads at once: every one gets its own service and protocol
// numbers, never another thread's (the classic lookups share one static record).
TEST(SocketNamesTest, ServiceAndProtocolLookupsHoldOnManyThreadsAtOnce) {
  struct Service {
    const char* name;
    unsigned short port;
  };
  const Service services[] = {{"ftp", 21}, {"ftps", 990}, {"ssh", 22}, {"telnet", 23}};
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread's number is captured by value, as the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads start at different places in the table: at i = 0 thread 1 asks for "ftps" while
        // thread 2 asks for "ssh". A shared record would soon give one the other's port.
        const Service& s = services[(t + i) % 4];
        // ServicePort answers in network byte order, so it is converted before comparing.
        if (ntohs(ServicePort(s.name, "tcp")) != s.port) ++wrong;
        if (ProtocolNumber(i % 2 ? "tcp" : "udp") != (i % 2 ? IPPROTO_TCP : IPPROTO_UDP)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// With resolver set, err is a getaddrinfo code (EAI_...); otherwise it is normally an errno value.
struct ErrnoCase {
  int err;
  bool resolver;
  int wsa;
};

// GoogleTest finds this by argument type and prints a failing case as text instead of raw bytes.
void PrintTo(const ErrnoCase& c, std::ostream* os) {
  *os << (c.resolver ? "resolver " : "errno ") << c.err << " -> " << c.wsa;
}

class WinsockNumbers : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(WinsockNumbers, Map) {
  EXPECT_EQ(WinsockFromErrno(GetParam().err, GetParam().resolver), GetParam().wsa);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WinsockNumbers,
    ::testing::Values(
        ErrnoCase{EINTR, false, WSAEINTR}, ErrnoCase{ECONNREFUSED, false, WSAECONNREFUSED},
        ErrnoCase{ETIMEDOUT, false, WSAETIMEDOUT}, ErrnoCase{ECONNRESET, false, WSAECONNRESET},
        ErrnoCase{EPIPE, false, WSAESHUTDOWN}, ErrnoCase{ENOTCONN, false, WSAENOTCONN},
        ErrnoCase{EADDRINUSE, false, WSAEADDRINUSE},
        ErrnoCase{EHOSTUNREACH, false, WSAEHOSTUNREACH}, ErrnoCase{EBADF, false, WSAENOTSOCK},
        ErrnoCase{EMFILE, false, WSAEMFILE},
        ErrnoCase{EIO, false, WSAENETDOWN},  // any other: fatal
        ErrnoCase{EAI_NONAME, true, WSAHOST_NOT_FOUND},
        ErrnoCase{EAI_NONAME, false, WSAHOST_NOT_FOUND}, ErrnoCase{EAI_AGAIN, true, WSATRY_AGAIN},
        ErrnoCase{EAI_FAIL, true, WSANO_RECOVERY}, ErrnoCase{EAI_NODATA, true, WSANO_DATA}));

}  // namespace

// A blocking call on another thread waits with that thread's pump and time limit; the window
// thread's pump never runs there, and that thread's cancel ends only its own wait.
TEST_F(SocketTest, PumpTimeLimitAndCancelBelongToTheThreadThatWaits) {
  const std::thread::id self = std::this_thread::get_id();
  std::atomic<int> foreignPumps = 0;
  // This hook belongs to the main thread, which makes no blocking call of the layer here, so any
  // run of it on another thread is counted as foreign.
  SetPumpHook([&] {
    if (std::this_thread::get_id() != self) ++foreignPumps;
  });
  // Differs from the 5 of SetUp and the worker's 1, so the value read at the end shows whose limit
  // it is.
  SetTimeLimit(30);
  int workerError = 0;
  int workerPumps = 0;
  Clock::duration waited{};
  std::thread worker([&] {
    SetTimeLimit(1);
    // Its own cancel, after a few slices: the wait ends with WSAEINTR, not at the limit.
    SetPumpHook([&] {
      if (++workerPumps == 5) CancelBlockingCall();
    });
    char buf[8];
    const auto start = Clock::now();
    if (Recv(client_, buf, sizeof buf) == SOCKET_ERROR) workerError = LastError();
    waited = Clock::now() - start;
    SetPumpHook(nullptr);
  });
  worker.join();
  // The worker's plain variables may be read from here on, because join orders its writes before
  // these reads.
  EXPECT_EQ(foreignPumps.load(), 0);
  EXPECT_EQ(workerPumps, 5);
  EXPECT_EQ(workerError, WSAEINTR);
  // Ending before the worker's own one-second limit shows that the cancel, not the timeout,
  // stopped the wait.
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_EQ(TimeLimit(), 30) << "the worker's limit stays with the worker";
  EXPECT_FALSE(IsBlocking());
}
