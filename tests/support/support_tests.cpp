// Proves the test servers with a small client of its own (plain sockets, not the engine).
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DataOptions;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using testsupport::ServerKind;

// Owns one socket descriptor; -1 means empty. Declaring the moves removes the implicit copies, so
// a descriptor has one owner and is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // Swaps rather than closes: the old descriptor goes to the source and is closed when that is
  // destroyed. In "ctl_ = Fd(socket(...))" and "client = RawClient()" the source is a temporary,
  // so the old socket closes at the end of the statement.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Takes the port in host byte order. Port 0 in a bind lets the kernel choose one, which port()
// below relies on.
sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

// True also when the peer has closed or reset, so a true result means that recv will not block,
// not that bytes are there. A timeout and a poll error both give false. poll ignores a negative
// descriptor, so an empty Fd simply waits out the time.
bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Reads until the peer closes, at most `limit` bytes, each wait bounded.
std::string readAll(int fd, std::size_t limit = 64 << 20) {
  std::string out;
  char buf[65536];
  while (out.size() < limit && readable(fd, 5s)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // An orderly close (0) and a reset (-1) end the loop alike and keep what was read so far, so
    // callers judge a transfer by its bytes and by the reply on the control connection.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// An active-mode FTP client in a few lines: enough to drive both kinds of server.
class RawClient {
 public:
  // Replaces the control socket but leaves buf_ alone. Tests that connect again first assign a
  // fresh RawClient(), so that leftover bytes of the old connection are not read as replies of the
  // new one.
  bool connect(std::uint16_t port, const char* address = "127.0.0.1") {
    ctl_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa = loopback(address, port);
    return ::connect(ctl_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }

  // ASSERT_EQ returns from this helper only; the calling test goes on and fails at its next check.
  // MSG_NOSIGNAL turns a send on a closed connection into an error instead of a SIGPIPE that would
  // end the whole test program.
  void sendRaw(const std::string& bytes, int flags = 0) {
    ASSERT_EQ(::send(ctl_.get(), bytes.data(), bytes.size(), flags | MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void sendLine(const std::string& line) { sendRaw(line + "\r\n"); }

  // One line without CR LF; nullopt when the server closed or stayed silent for `wait`.
  std::optional<std::string> readLine(std::chrono::milliseconds wait = 5s) {
    for (;;) {
      // Looks in the buffer before the socket, because one recv may bring several lines: "150
      // go\r\n226 done\r\n" gives "150 go" now and "226 done" on the next call without another
      // read.
      auto lf = buf_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // The wait applies to each read, not to the whole line, so a trickled line may take longer
      // in total. On a timeout the partial line stays in buf_ and a later call completes it.
      if (!readable(ctl_.get(), wait)) return std::nullopt;
      char b[65536];
      ssize_t n = ::recv(ctl_.get(), b, sizeof b, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

  // A whole reply (multi-line aware); its code, 0 when none arrived.
  int reply(std::string* text = nullptr) {
    auto first = readLine();
    // A first line too short to hold a three-digit code counts as no reply.
    if (!first || first->size() < 3) return 0;
    std::string all = *first;
    if (first->size() > 3 && (*first)[3] == '-') {
      // Only the same code followed by a space ends the reply. After "220-Welcome" the end mark is
      // "220 ", so "220-more" is collected and "220 Ready" is the last line.
      std::string end = first->substr(0, 3) + " ";
      for (int i = 0;; ++i) {
        auto l = readLine();
        // The count bounds a reply whose closing line never comes; silence or a close in the
        // middle also gives 0, and text is then left untouched.
        if (!l || i == 100000) return 0;
        all += "\n" + *l;
        if (l->rfind(end, 0) == 0) break;
      }
    }
    if (text) *text = all;
    // atoi gives 0 for text that does not start with a number, which callers see as no reply.
    return std::atoi(first->substr(0, 3).c_str());
  }

  int command(const std::string& line, std::string* text = nullptr) {
    sendLine(line);
    return reply(text);
  }

  // Listens on an ephemeral port and announces it with PORT.
  int port() {
    // Each call replaces the listener, so a transfer gets a socket of its own and connections
    // still queued on the previous one cannot be taken for it.
    listener_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa = loopback("127.0.0.1", 0);
    bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Listening starts before PORT is sent, so the server may connect as soon as it has the
    // address; the connection waits in the backlog until accept() is called.
    listen(listener_.get(), 1);
    socklen_t len = sizeof sa;
    // Reads back the port the kernel chose, since the bind asked for port 0.
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    unsigned p = ntohs(sa.sin_port);
    // PORT carries the port as high and low byte: 50000 is sent as 195,80, because 195 * 256 + 80
    // = 50000.
    return command("PORT 127,0,0,1," + std::to_string(p >> 8) + "," + std::to_string(p & 255));
  }

  // The next data connection, and the address it came from.
  Fd accept(std::string* from = nullptr, std::chrono::milliseconds wait = 5s) {
    // An empty Fd means that nothing connected in time; from is then left as it was.
    if (!readable(listener_.get(), wait)) return Fd();
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Fd fd(::accept(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len));
    if (from) {
      char b[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, b, sizeof b);
      *from = b;
    }
    return fd;
  }

  // PORT, the command, 150, the data, the final reply code.
  int retrieve(const std::string& cmd, std::string* data) {
    if (port() != 200) return 0;
    int r = command(cmd);
    // A refused command returns its own code at once, because no data connection will follow and
    // accept() would only wait out its time.
    if (r != 150 && r != 125) return r;
    Fd d = accept();
    if (!d) return 0;
    *data = readAll(d.get());
    return reply();
  }

  int store(const std::string& cmd, const std::string& data) {
    if (port() != 200) return 0;
    int r = command(cmd);
    if (r != 150 && r != 125) return r;
    {
      // The block closes the data connection before the final reply is read: the end of an upload
      // is the close, so the server would not send 226 while d is open. A send cut short by the
      // server does not stop the helper, which still returns the final code, such as the 552 in
      // StoreResetHalfWayThen552.
      Fd d = accept();
      if (!d) return 0;
      ::send(d.get(), data.data(), data.size(), MSG_NOSIGNAL);
    }
    return reply();
  }

  int fd() const { return ctl_.get(); }

 private:
  Fd ctl_;
  Fd listener_;
  // Bytes received on the control connection after the last line handed out.
  std::string buf_;
};

// --- real servers ---------------------------------------------------------------------------

class RealServers : public testsupport::RealServerParamTest {};

TEST_P(RealServers, LoginListRetrieveStoreQuit) {
  auto& s = server();
  s.writeFile("hello.txt", "hello, world\r\n");
  // The length is given because the text starts with a NUL; without it the string would be empty.
  s.writeFile("sub/deep.bin", std::string("\0\x01\xff", 3));

  RawClient c;
  ASSERT_TRUE(c.connect(s.port()));
  ASSERT_EQ(c.reply(), 220);
  int r = c.command("USER " + s.user());
  // PASS is sent only when asked for, so a server that accepts the user name alone with 230 passes
  // too.
  if (r == 331) r = c.command("PASS " + s.password());
  ASSERT_EQ(r, 230);
  EXPECT_EQ(c.command("TYPE I"), 200);

  std::string listing;
  ASSERT_EQ(c.retrieve("LIST", &listing), 226);
  EXPECT_NE(listing.find("hello.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("sub"), std::string::npos) << listing;

  std::string data;
  ASSERT_EQ(c.retrieve("RETR hello.txt", &data), 226);
  EXPECT_EQ(data, "hello, world\r\n");
  ASSERT_EQ(c.retrieve("RETR sub/deep.bin", &data), 226);
  EXPECT_EQ(data, std::string("\0\x01\xff", 3));

  std::string upload(300000, 'u');
  // A 0xFF byte is the Telnet IAC on the control connection but plain data here; the comparison
  // with the stored file shows that it is neither doubled nor dropped.
  upload[1234] = '\xff';
  // readFile() takes paths relative to the root, so the leading slash goes: "/in" becomes "in/"
  // and the file is read as "in/up.bin", while "/" becomes an empty prefix.
  std::string dir = s.uploadDir() == "/" ? "" : s.uploadDir().substr(1) + "/";
  ASSERT_EQ(c.store("STOR " + s.uploadDir() + "/up.bin", upload), 226);
  EXPECT_EQ(s.readFile(dir + "up.bin"), upload);

  EXPECT_EQ(c.command("QUIT"), 221);
}

TEST_P(RealServers, RootIsFreshAndRemovedAfterwards) {
  std::filesystem::path root;
  {
    std::string why;
    bool missing = false;
    // A second server beside the fixture's own, held in an inner block so that it is destroyed
    // before the check that its root is gone. Only the path is kept for that.
    auto s = testsupport::startServer(GetParam(), &why, &missing);
    ASSERT_TRUE(s) << why;
    root = s->root();
    EXPECT_FALSE(s->exists("hello.txt"));
    s->writeFile("a/b/c.txt", "x");
    EXPECT_EQ(s->readFile("a/b/c.txt"), "x");
    EXPECT_NE(s->port(), server().port());
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServers, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

// --- the fault-injecting proxy ----------------------------------------------------------------

class FaultProxyTest : public testsupport::RealServerTest {
 protected:
  using Options = testsupport::FaultProxy::Options;

  // A proxy with these faults in front of the server, and a client logged in through it
  // (active mode: PORT is rewritten both ways).
  std::unique_ptr<testsupport::FaultProxy> Start(const Options& options, RawClient& client) {
    // The counter gives each proxy of a test its own directory. It lies beside the server's root,
    // not in it, so it does not appear among the served files.
    auto proxy = std::make_unique<testsupport::FaultProxy>(
        server(), options, server().root().parent_path() / ("proxy" + std::to_string(++n_)));
    EXPECT_TRUE(proxy->running()) << proxy->why();
    EXPECT_TRUE(client.connect(proxy->port(), proxy->address().c_str()));
    EXPECT_EQ(client.reply(), 220);
    EXPECT_EQ(client.command("USER " + server().user()), 331);
    EXPECT_EQ(client.command("PASS " + server().password()), 230);
    return proxy;
  }
  // Bounded wait for a line of the proxy's log.
  static bool Logged(const testsupport::FaultProxy& proxy, const std::string& what) {
    // 250 rounds of 20 ms bound the wait at about 5 s.
    for (int i = 0; i < 250; ++i) {
      if (proxy.log().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The tail differs from the filler, so a copy that lost its end cannot pass for whole by its
  // last bytes.
  const std::string bytes_ = std::string(300000, 'p') + "end";
  int n_ = 0;
};

TEST_F(FaultProxyTest, RelaysControlAndDataWholeWithoutFaults) {
  server().writeFile("down.bin", bytes_);
  RawClient c;
  auto proxy = Start({}, c);
  EXPECT_EQ(c.command("TYPE I"), 200);
  ASSERT_EQ(c.store("STOR up.bin", bytes_), 226);
  EXPECT_EQ(server().readFile("up.bin"), bytes_);
  std::string got;
  ASSERT_EQ(c.retrieve("RETR down.bin", &got), 226);
  EXPECT_EQ(got, bytes_);
  EXPECT_EQ(c.command("QUIT"), 221);
  EXPECT_TRUE(proxy->faults().empty()) << proxy->log();
  EXPECT_NE(proxy->log().find(" active "), std::string::npos) << proxy->log();
}

// A cut comes after part of the bytes, both ways; after a clean close the server's 226 comes
// through as if the file were whole.
TEST_F(FaultProxyTest, CutsDataConnectionsAfterPartOfTheBytes) {
  server().writeFile("down.bin", bytes_);
  for (const char* kind : {"close", "reset"}) {
    SCOPED_TRACE(kind);
    Options options;
    options.dataRate = 1;
    options.dataKinds = kind;
    RawClient c;
    auto proxy = Start(options, c);
    EXPECT_EQ(c.command("TYPE I"), 200);
    const bool clean = std::string(kind) == "close";
    const int stored = c.store("STOR up.bin", bytes_);
    // Only the clean close has a predictable final reply. After a reset the code is left unchecked
    // and the test relies on the bytes alone.
    if (clean) {
      EXPECT_EQ(stored, 226);
    }
    const std::string kept = server().readFile("up.bin");
    EXPECT_LT(kept.size(), bytes_.size());
    // Together with the size check this shows that what arrived is the beginning of the file, not
    // other or reordered bytes.
    EXPECT_EQ(bytes_.compare(0, kept.size(), kept), 0);
    std::string got;
    const int retrieved = c.retrieve("RETR down.bin", &got);
    if (clean) {
      EXPECT_EQ(retrieved, 226);
    }
    EXPECT_LT(got.size(), bytes_.size());
    EXPECT_EQ(bytes_.compare(0, got.size(), got), 0);
    // One fault for the upload and one for the download.
    EXPECT_EQ(proxy->faults().size(), 2u) << proxy->log();
  }
}

// Control faults wait for the login. A reset and a stall let the command reach the server
// and keep its reply; a 421 stops the command.
TEST_F(FaultProxyTest, ControlFaultsComeAfterTheLogin) {
  struct Case {
    const char* kind;
    bool executed;
  };
  for (Case k : {Case{"421", false}, Case{"reset", true}, Case{"stall", true}}) {
    SCOPED_TRACE(k.kind);
    Options options;
    options.controlRate = 1;
    options.controlKinds = k.kind;
    RawClient c;
    auto proxy = Start(options, c);
    // The folder is named after the fault, so a folder made in one round cannot satisfy the check
    // of another.
    const std::string folder = std::string("made-") + k.kind;
    c.sendLine("MKD " + folder);
    // A reset ends this read early and a stall lets it run out; both give nullopt. The folder on
    // the server then tells whether the command got through.
    const std::optional<std::string> line = c.readLine(1500ms);
    if (std::string(k.kind) == "421") {
      EXPECT_EQ(line.value_or("").substr(0, 4), "421 ");
      EXPECT_EQ(c.readLine(1s), std::nullopt);  // closed
    } else {
      EXPECT_EQ(line, std::nullopt);
    }
    EXPECT_EQ(server().exists(folder), k.executed);
    // Closes the client's connection before the log is searched for the end of the stall.
    c = RawClient();
    if (std::string(k.kind) == "stall") {
      EXPECT_TRUE(Logged(*proxy, "stall-end")) << proxy->log();
    }
    EXPECT_EQ(proxy->faults().size(), 1u) << proxy->log();
  }
}

// A rule picks its command: the second MKD gets the 421, the first and the others pass.
TEST_F(FaultProxyTest, RuleStrikesTheNthMatchingCommandOnly) {
  Options options;
  // "MKD one" is the first match and passes, "CWD one" does not match and is not counted, and "MKD
  // two" is the second match and gets the 421.
  options.rules = {"control:421:2:^MKD "};
  RawClient c;
  auto proxy = Start(options, c);
  EXPECT_EQ(c.command("MKD one"), 257);
  EXPECT_EQ(c.command("CWD one"), 250);
  EXPECT_EQ(c.command("MKD two"), 421);
  EXPECT_TRUE(server().exists("one"));
  // The CWD succeeded, so a relayed "MKD two" would have created the folder inside "one".
  EXPECT_FALSE(server().exists("one/two"));
  EXPECT_EQ(proxy->faults().size(), 1u) << proxy->log();
}

// The shared server survives from test to test, with an emptied root each time.
class SharedServers : public testsupport::SharedRealServerTest {};

TEST_P(SharedServers, StartsEmptyEachTime) {
  // Static, so the port survives from one parameter run to the next. The kind is the index, so its
  // values must stay 0 and 1. Zero marks the first run of a kind, which stores its port; the
  // second run must find the same one.
  static std::uint16_t firstPort[2];
  auto& port = firstPort[static_cast<int>(GetParam())];
  EXPECT_FALSE(server().exists("left-over.txt"));
  server().writeFile("left-over.txt", "x");
  if (port == 0) port = server().port();
  EXPECT_EQ(server().port(), port);
  RawClient c;
  ASSERT_TRUE(c.connect(server().port()));
  EXPECT_EQ(c.reply(), 220);
}

// Each kind is listed twice on purpose: the second run is the one that would find the left-over
// file or a changed port.
INSTANTIATE_TEST_SUITE_P(Twice, SharedServers,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd,
                                           ServerKind::Pyftpdlib, ServerKind::Vsftpd));

TEST(RequiredServers, MissingServerFailsWhenRequired) {
  const char* old = std::getenv("FERROW_REQUIRE_SERVERS");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards old serves
  // only to tell whether the variable was set.
  std::string saved = old ? old : "";
  setenv("FERROW_REQUIRE_SERVERS", "1", 1);
  EXPECT_FATAL_FAILURE(testsupport::skipOrFail("no such server"), "no such server");
  if (old) {
    setenv("FERROW_REQUIRE_SERVERS", saved.c_str(), 1);
  } else {
    // A variable that was not set is removed again rather than left empty, so later tests see the
    // environment as it was.
    unsetenv("FERROW_REQUIRE_SERVERS");
  }
}

// --- scripted server ------------------------------------------------------------------------

class Scripted : public ::testing::Test {
 protected:
  // Answered by the default rules. Expectations queued before the call stay at the front, provided
  // that they match neither USER nor PASS.
  void login() {
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_EQ(client.reply(), 220);
    ASSERT_EQ(client.command("USER u"), 331);
    ASSERT_EQ(client.command("PASS p"), 230);
  }

  // Declared before the client, so it is destroyed after it: the client's connection closes first.
  ScriptedFtpServer server;
  RawClient client;
};

TEST_F(Scripted, PlaysMultiLineGreetingAndRecordsCommands) {
  server.setGreeting(Reply().send("220-Welcome\r\n220-\xff\x01 odd bytes\r\n220 Ready\r\n"));
  // The rule says "user" and the client sends "User", which shows that verbs match in either case.
  server.expect("user", Reply::line("331 Who are you?"));
  server.expectLine("PASS secret", Reply::line("530 No"));
  ASSERT_TRUE(client.connect(server.port()));
  std::string greeting;
  EXPECT_EQ(client.reply(&greeting), 220);
  EXPECT_EQ(greeting, "220-Welcome\n220-\xff\x01 odd bytes\n220 Ready");
  EXPECT_EQ(client.command("User anonymous"), 331);
  EXPECT_EQ(client.command("PASS secret"), 530);
  EXPECT_EQ(client.command("XYZZY"), 502);
  // A name with 0xFF goes out with the byte doubled (Telnet IAC).
  EXPECT_EQ(client.command("CWD a\xff\xff"
                           "b"),
            250);
  EXPECT_EQ(client.command("QUIT"), 221);
  ASSERT_TRUE(server.waitForClosedConnections(1));
  // The record holds the decoded name with a single 0xFF, while raw() below still has both. The
  // literal is split before the b because "\xffb" would be read as one hex escape.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"User anonymous", "PASS secret", "XYZZY",
                                                      "CWD a\xff"
                                                      "b",
                                                      "QUIT"}));
  EXPECT_NE(server.raw().find("CWD a\xff\xff"
                              "b\r\n"),
            std::string::npos);
  EXPECT_EQ(server.unexpected(), std::vector<std::string>{"XYZZY"});
  EXPECT_EQ(server.pendingExpectations(), 0u);
}

TEST_F(Scripted, RetrieveAndStoreOverActiveDataConnections) {
  std::string payload(1 << 20, 'd');
  // The order matters, as only the front of the queue is tried: with STOR first, RETR would fall
  // through to the unscripted reply.
  server.expect("RETR", Reply::retrieve(payload, {.chunk = 65536}));
  server.expect("STOR", Reply::store());
  login();
  std::string got;
  EXPECT_EQ(client.retrieve("RETR big", &got), 226);
  EXPECT_EQ(got, payload);
  EXPECT_EQ(client.store("STOR up", "uploaded bytes"), 226);
  EXPECT_EQ(server.lastUpload(), "uploaded bytes");
  auto data = server.dataConnections();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].command, "RETR big");
  EXPECT_EQ(data[0].sent, payload.size());
  EXPECT_EQ(data[1].received, "uploaded bytes");
  EXPECT_EQ(server.portAddress().rfind("127.0.0.1:", 0), 0u);
}

// A data connection that breaks half way, followed by a false 226.
TEST_F(Scripted, DropsDataHalfWay) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    // Five chunks of 10000 bytes reach the limit of 50000, and the reply then goes on to its false
    // 226.
    server.expect("RETR", Reply::retrieve(std::string(200000, 'x'),
                                          {.chunk = 10000, .dropAfter = 50000, .reset = reset}));
    // Logs in on the first round only; the second reuses the control connection, which must
    // survive the broken transfer.
    if (client.fd() < 0) login();
    std::string got;
    EXPECT_EQ(client.retrieve("RETR f", &got), 226);
    // A reset may discard bytes that were sent but not yet read, so only an upper bound holds. An
    // orderly close delivers all 50000.
    if (reset) {
      EXPECT_LE(got.size(), 50000u);
    } else {
      EXPECT_EQ(got.size(), 50000u);
    }
  }
}

TEST_F(Scripted, SlowStoreReceivesEveryByte) {
  // 300000 bytes in reads of at most 4096 take at least 74 reads, each followed by a pause, so the
  // client sends faster than the server reads.
  server.expect("STOR", Reply::store({.chunk = 4096, .chunkDelay = 1ms}));
  login();
  std::string upload(300000, 'z');
  EXPECT_EQ(client.store("STOR slow", upload), 226);
  EXPECT_EQ(server.lastUpload(), upload);
}

TEST_F(Scripted, StoreResetHalfWayThen552) {
  server.expect("STOR", Reply()
                            .send("150 go\r\n")
                            .dataReceive({.dropAfter = 1000, .reset = true})
                            .send("552 Disk full\r\n"));
  login();
  EXPECT_EQ(client.store("STOR f", std::string(1 << 20, 's')), 552);
  auto data = server.dataConnections();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].received.size(), 1000u);
  // A receive that was cut off does not count as completed, so its 1000 bytes appear in the
  // connection record only.
  EXPECT_EQ(server.lastUpload(), "");
}

TEST_F(Scripted, ConnectsFromAStrangerFirst) {
  server.expect("RETR", Reply::retrieve("the real data", {.strangerFirst = true}));
  login();
  ASSERT_EQ(client.port(), 200);
  ASSERT_EQ(client.command("RETR f"), 150);
  std::string from;
  {
    // The block closes this connection before the next accept. The server waits for that close
    // before it makes the real connection, by default up to 10 s, while accept() gives up after 5
    // s.
    Fd first = client.accept(&from);
    ASSERT_TRUE(first);
    EXPECT_EQ(from, "127.0.0.2");  // a careful client closes this one
  }
  Fd second = client.accept(&from);
  ASSERT_TRUE(second);
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(readAll(second.get()), "the real data");
  EXPECT_EQ(client.reply(), 226);
  auto data = server.dataConnections();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].source, "127.0.0.2");
  EXPECT_TRUE(data[0].closedByClient);
  EXPECT_EQ(data[1].source, "127.0.0.1");
}

TEST_F(Scripted, AnswersTheAbortSequence) {
  // 1049 chunks with 5 ms after each take over 5 s, which leaves the transfer running when the
  // abort arrives.
  server.expect("RETR",
                Reply::retrieve(std::string(1 << 20, 'a'), {.chunk = 1000, .chunkDelay = 5ms}));
  login();
  ASSERT_EQ(client.port(), 200);
  ASSERT_EQ(client.command("RETR slow"), 150);
  Fd d = client.accept();
  ASSERT_TRUE(d);
  char buf[100];
  // Waits for the first data, so the abort hits a running reply and not an ordinary command line.
  ASSERT_GT(::recv(d.get(), buf, sizeof buf, 0), 0);
  client.sendRaw("\xff\xf4\xff", MSG_OOB);
  // Completes the IAC DM begun by the last byte of the previous send; the server drops both Telnet
  // commands and sees "ABOR". The literal is split because A and B are hex digits and would join
  // the escape.
  client.sendRaw(
      "\xf2"
      "ABOR\r\n",
      MSG_OOB);
  EXPECT_EQ(client.reply(), 426);
  EXPECT_EQ(client.reply(), 226);
  // Urgent data stays inline: not a byte of the sequence is lost.
  EXPECT_NE(server.raw().find("RETR slow\r\n\xff\xf4\xff\xf2"
                              "ABOR\r\n"),
            std::string::npos);
  // An ordinary answer here shows that the abort left no surplus reply behind.
  EXPECT_EQ(client.command("NOOP"), 200);
  EXPECT_EQ(server.abortCount(), 1);
  EXPECT_TRUE(server.sawUrgentData());
  EXPECT_EQ(server.lines().back(), "NOOP");
  EXPECT_EQ(server.lines()[server.lines().size() - 2], "ABOR");
  EXPECT_LT(server.dataConnections().at(0).sent, 1u << 20);
}

// Reply shapes around a data connection, as a client sees them: the codes in order (up to the
// answer to a NOOP sent afterwards) and the data.
struct RetrieveCase {
  // Also becomes the test's name, so it must be unique and made of letters, digits or underscores.
  const char* name;
  Reply reply;
  std::vector<int> codes;
  std::string data;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const RetrieveCase& c, std::ostream* os) {
  *os << c.name;
}

class RetrieveShapes : public ::testing::TestWithParam<RetrieveCase> {};

TEST_P(RetrieveShapes, ArriveInOrder) {
  ScriptedFtpServer server;
  server.expect("RETR", GetParam().reply);
  RawClient client;
  ASSERT_TRUE(client.connect(server.port()));
  ASSERT_EQ(client.reply(), 220);
  ASSERT_EQ(client.port(), 200);
  // Sent without reading a reply, since the cases differ in what comes before the data; the
  // replies wait in the socket until the loop below collects them.
  client.sendLine("RETR f");
  std::string data;
  // When nothing connects within 2 s the data stays empty, as NeverConnects expects. The
  // connection is closed at the end of this statement, before the NOOP.
  if (Fd d = client.accept(nullptr, 2s)) data = readAll(d.get());
  client.sendLine("NOOP");
  std::vector<int> codes;
  for (int i = 0; i < 10; ++i) {
    std::string text;
    int code = client.reply(&text);
    // The NOOP is answered after the scripted reply, so its text marks the end without waiting for
    // a timeout. The whole text is compared because the code alone would also match the "200
    // stray" case.
    if (code == 0 || text == "200 NOOP ok") break;
    codes.push_back(code);
  }
  EXPECT_EQ(codes, GetParam().codes);
  EXPECT_EQ(data, GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, RetrieveShapes,
    ::testing::Values(
        RetrieveCase{"Plain", Reply::retrieve("abc"), {150, 226}, "abc"},
        RetrieveCase{"FinalBeforeData",
                     Reply().send("150 go\r\n226 done\r\n").dataSend("abc"),
                     {150, 226},
                     "abc"},
        RetrieveCase{"Stray200BeforeOpening",
                     Reply().send("200 stray\r\n").append(Reply::retrieve("abc")),
                     {200, 150, 226},
                     "abc"},
        RetrieveCase{
            "DroppedThen426",
            Reply().send("150 go\r\n").dataSend("abcdef", {.dropAfter = 2}).send("426 broken\r\n"),
            {150, 426},
            "ab"},
        RetrieveCase{"NoFinalReply", Reply().send("150 go\r\n").dataSend("abc"), {150}, "abc"},
        RetrieveCase{"NeverConnects",
                     Reply()
                         .send("150 go\r\n")
                         .dataSend("abc", {.neverConnect = true})
                         .send("425 no data connection\r\n"),
                     {150, 425},
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scripted, NeverConnectsOutsideLoopback) {
  server.expect("RETR", Reply::retrieve("abc"));
  login();
  EXPECT_EQ(client.command("PORT 10,1,2,3,4,5"), 200);
  EXPECT_EQ(client.command("RETR f"), 150);
  EXPECT_EQ(client.reply(), 226);
  ASSERT_EQ(server.dataConnections().size(), 1u);
  EXPECT_FALSE(server.dataConnections()[0].connected);
}

TEST_F(Scripted, ServesConnectionsInSequenceForRetries) {
  server.dropNextConnections(1, true);
  // A dropped connection plays no greeting and so takes none from the queue: this one goes to the
  // second connection, and the third gets the default 220.
  server.queueGreeting(Reply::line("421 Too many users"));
  {
    RawClient first;
    ASSERT_TRUE(first.connect(server.port()));
    EXPECT_EQ(first.reply(), 0);
  }
  {
    RawClient second;
    ASSERT_TRUE(second.connect(server.port()));
    EXPECT_EQ(second.reply(), 421);
  }
  login();
  EXPECT_EQ(server.connectionCount(), 3);
  // The dropped connection is number 0 and the one refused with 421 is number 1, so the login is
  // on number 2.
  EXPECT_EQ(server.lines(2), (std::vector<std::string>{"USER u", "PASS p"}));
  EXPECT_TRUE(server.waitForClosedConnections(2));

  server.setRefusing(true);
  RawClient refused;
  EXPECT_FALSE(refused.connect(server.port()));
  server.setRefusing(false);
}

TEST_F(Scripted, FaultyRepliesArriveAsScripted) {
  std::string megaLine = "200 " + std::string(1 << 20, 'L');
  server.setGreeting(Reply().trickle("220 slow\r\n", 1ms));
  server.expect("NOOP", Reply::line(megaLine));
  server.expect("HELP", Reply().delay(50ms).send("214 late\r\n"));
  server.expect("STAT", Reply().endless("211-more\r\n"));
  ASSERT_TRUE(client.connect(server.port()));
  EXPECT_EQ(client.reply(), 220);
  std::string text;
  EXPECT_EQ(client.command("NOOP", &text), 200);
  EXPECT_EQ(text, megaLine);
  EXPECT_EQ(client.command("HELP"), 214);
  client.sendLine("STAT");
  // Read line by line because reply() would keep collecting continuation lines in search of a
  // closing one.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(client.readLine(), "211-more");
  client = RawClient();  // close while the flood goes on
  EXPECT_TRUE(server.waitForClosedConnections(1));
}

TEST_F(Scripted, CanStaySilentOrCloseAtOnce) {
  // One greeting for each of the three connections below, in this order.
  server.queueGreeting(Reply());
  server.queueGreeting(Reply().hang());
  server.queueGreeting(Reply().close());
  ASSERT_TRUE(client.connect(server.port()));
  EXPECT_EQ(client.readLine(100ms), std::nullopt);
  EXPECT_EQ(client.command("USER u"), 331);  // no greeting, but it answers
  client = RawClient();
  ASSERT_TRUE(client.connect(server.port()));
  client.sendLine("USER u");
  EXPECT_EQ(client.readLine(200ms), std::nullopt);
  // The first connection already sent "USER u", so waitForLine alone proves nothing about the
  // second; the count of two shows that the hung connection recorded its line as well.
  ASSERT_TRUE(server.waitForLine("USER u") && server.waitForLineCount(2));
  client = RawClient();
  ASSERT_TRUE(client.connect(server.port()));
  EXPECT_EQ(client.reply(), 0);
}

}  // namespace
