// Real FTP servers on loopback for integration tests: pyftpdlib and vsftpd, each started on a
// free 127.0.0.1 port with its own temporary root, waited for until it sends its greeting,
// and killed (whole process group) and cleaned up when the object goes away.
//
// pyftpdlib: user "user", password "pass", full permissions on root(); anonymous ("anonymous",
//   any password after 331) has the same root and the same permissions. uploadDir() is "/".
//   Its log() holds the protocol trace.
// vsftpd: anonymous only ("anonymous", no password asked: USER gives 230 at once). root() is
//   the anonymous root and is not writable by the server; uploads, new folders, renames and
//   deletes work in "/pub" (uploadDir()). Files written with writeFile() are world-readable
//   (vsftpd serves only those to anonymous users).
//
// Use in tests:
//
//   class MyTest : public testsupport::RealServerTest {};   // pyftpdlib by default
//   TEST_F(MyTest, Lists) { server().writeFile("a.txt", "hello"); ... server().port() ... }
//   class OnVsftpd : public testsupport::RealServerTest {
//     OnVsftpd() : RealServerTest(testsupport::ServerKind::Vsftpd) {}
//   };
//
//   class Both : public testsupport::RealServerParamTest {};
//   TEST_P(Both, Retrieves) { ... }
//   INSTANTIATE_TEST_SUITE_P(Servers, Both, testsupport::AllServerKinds(),
//                            testsupport::ServerKindName);
//
//   Many short tests: SharedRealServerTest (same use as RealServerParamTest) keeps one server
//   per kind for the whole test program and empties its root before each test.
//
// When a server binary or module is missing the fixture skips the test with the reason,
// except under FERROW_REQUIRE_SERVERS=1, where it fails. Without a fixture:
//   std::string why; bool missing = false;
//   auto s = testsupport::startServer(ServerKind::Vsftpd, &why, &missing);
//   if (!s) { if (missing) testsupport::skipOrFail(why); else FAIL() << why; return; }
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

enum class ServerKind { Pyftpdlib, Vsftpd };
const char* serverKindName(ServerKind kind);  // "pyftpdlib", "vsftpd"
void PrintTo(ServerKind kind, std::ostream* os);

class RealFtpServer {
 public:
  virtual ~RealFtpServer();
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  ServerKind kind() const { return kind_; }
  const char* name() const;
  std::uint16_t port() const { return port_; }
  // The loopback address it listens on ("127.0.0.1" or "::1"), and the host field that
  // reaches it ("127.0.0.1:2121", "[::1]:2121").
  const std::string& address() const { return address_; }
  std::string hostField() const;
  // The folder the login user sees as "/".
  const std::filesystem::path& root() const { return root_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // Remote folder where the user may upload, create and delete ("/" or "/pub").
  const std::string& uploadDir() const { return uploadDir_; }

  // Paths are relative to root(); parent folders are created. Files are mode 0644 and
  // folders 0755 (vsftpd's "pub" stays writable by the server).
  void writeFile(const std::string& relative, const std::string& bytes) const;
  void makeDir(const std::string& relative) const;
  // The file's bytes; empty when it does not exist (use exists() to tell).
  std::string readFile(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // The regular files below a folder (relative to root(); "" for root() itself), as paths
  // relative to that folder, sorted: a test sees what a client left there.
  std::vector<std::string> filesBelow(const std::string& relative = {}) const;
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Removes everything under root() (vsftpd keeps an empty "pub").
  void clearRoot() const;

  // Whether the server process is still running.
  bool running() const;

  // The server's own output so far (stderr log), for failure messages.
  std::string log() const;
  // How often what stands in the log, once it stands there at least count times or about two
  // seconds have passed: the server writes a line after it has answered, so a client that got
  // its reply may be ahead of the log.
  int waitForLog(const std::string& what, int count) const;

 protected:
  explicit RealFtpServer(ServerKind kind) : kind_(kind) {}

  ServerKind kind_;
  std::uint16_t port_ = 0;
  std::filesystem::path base_;  // temporary folder holding root, config and log
  std::filesystem::path root_;
  std::filesystem::path logFile_;
  std::string user_;
  std::string password_;
  std::string uploadDir_ = "/";
  std::string address_ = "127.0.0.1";
  pid_t pid_ = -1;
};

// Starts a server and waits (bounded) for its greeting; nullptr with the reason in *whyNot
// when it does not come up. *missing tells that the binary, module or user is absent (skip)
// rather than broken (fail).
// extraConfig: vsftpd lines that override the defaults ("port_enable=NO\n"); for pyftpdlib
// these lines mean anything: "max_rate=N\n" (data connections at most N bytes a second),
// "cut_after=N\n" (downloads end after N bytes, with a 226), "no_size=1\n" (no SIZE, MLST or
// MLSD), "no_close_notify=1\n" (TLS data connections end without close_notify),
// "max_cons_per_ip=N\n" (a further connection from the same address gets 421),
// "timeout=N\n" (a control connection idle for N seconds gets a 421 and is closed),
// "stall=NAME:BYTES:TIMES\n" (the first TIMES downloads of a file NAME stop after BYTES bytes
// and then neither send nor end, nor answer on the control connection) and
// "perm=RIGHTS\n" (the users' rights in pyftpdlib's letters, "elradfmwMT" by default: without
// "f" renames are refused, without "d" deletes) and "hold_until_logins=N\n" (downloads and
// uploads go unanswered until N sessions have logged in or been turned away since the start,
// at most 60 s: a test of extra sessions knows they came before the main one moved every file).
std::unique_ptr<RealFtpServer> startServer(ServerKind kind, std::string* whyNot = nullptr,
                                           bool* missing = nullptr,
                                           const std::string& extraConfig = {});

// The same on another loopback address: "::1" for IPv6 (vsftpd with listen_ipv6=YES,
// pyftpdlib bound to "::1"). Check ipv6LoopbackUsable() first: without ::1 it fails.
std::unique_ptr<RealFtpServer> startServerOn(ServerKind kind, const std::string& address,
                                             std::string* whyNot = nullptr, bool* missing = nullptr,
                                             const std::string& extraConfig = {});
// True when a socket can listen on ::1 here; else the reason in *why.
bool ipv6LoopbackUsable(std::string* why = nullptr);
// For a test's SetUp: the server on address, or nullptr once the test is skipped (the server
// is not installed, the machine has no ::1) or failed (the server did not start).
std::unique_ptr<RealFtpServer> startServerOrSkip(ServerKind kind,
                                                 const std::string& address = "127.0.0.1",
                                                 const std::string& extraConfig = {});

// FTP over TLS. makeTestCertificate writes a self-signed certificate for 127.0.0.1 (name and
// address) into folder with openssl (bounded in time); sha256 is its fingerprint as openssl
// prints it ("AB:CD:..."). false with *why when openssl fails.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::string sha256;
};
bool makeTestCertificate(const std::filesystem::path& folder, TestCertificate* out,
                         std::string* why);
// The server speaks TLS with that certificate: explicit (AUTH TLS) and required for login and
// data unless told otherwise, or implicit (TLS from the first byte). vsftpd also requires the
// data connections to resume the control connection's TLS session.
struct TlsOptions {
  TestCertificate certificate;
  bool required = true;
  bool implicit = false;  // vsftpd only
  // pyftpdlib only: TLS 1.0 and nothing newer; PROT P refused (data in clear); data
  // connections that show this other certificate and never resume the control session.
  bool tls10Only = false;
  bool refuseProt = false;
  TestCertificate dataCertificate;
};
std::unique_ptr<RealFtpServer> startTlsServer(ServerKind kind, const TlsOptions& tls,
                                              std::string* whyNot = nullptr,
                                              bool* missing = nullptr,
                                              const std::string& extraConfig = {});

// For a test body or SetUp: a certificate made in folder (unless tls->certificate has one) and
// the server started with it; nullptr when either fails, after skipOrFail (binary or module
// missing) or a test failure. Return from the test then.
std::unique_ptr<RealFtpServer> startTlsServerForTest(ServerKind kind,
                                                     const std::filesystem::path& folder,
                                                     TlsOptions* tls,
                                                     const std::string& extraConfig = {});

// GTEST_SKIP with the reason, or a fatal failure when FERROW_REQUIRE_SERVERS=1.
// Call from the test body or SetUp and return afterwards.
void skipOrFail(const std::string& why);
bool serversRequired();
// A loopback port that was free a moment ago: nothing listens there, so connects are refused.
std::uint16_t freeLoopbackPort();
// The same on address ("127.0.0.1" or "::1").
std::uint16_t freeLoopbackPort(const std::string& address);

// A 127.0.0.1 port as a firewall that drops packets makes it: a connect to it is never
// answered (a listening socket that nobody accepts from, its backlog full, so the kernel drops
// every further SYN). Closed when the object goes away.
class FilteredLoopbackPort {
 public:
  FilteredLoopbackPort();
  ~FilteredLoopbackPort();
  FilteredLoopbackPort(const FilteredLoopbackPort&) = delete;
  FilteredLoopbackPort& operator=(const FilteredLoopbackPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A helper process (a proxy, a server): argv in its own process group, killed when the test
// process dies, its stdout and stderr in log. processEnded tells whether it has ended (it stays
// unreaped); stopGroup ends the whole group (SIGTERM, SIGKILL after 3 s) and reaps it.
pid_t spawnInGroup(const std::vector<std::string>& argv, const std::filesystem::path& log);
bool processEnded(pid_t pid);
void stopGroup(pid_t pid);

// Fixture: starts the server (per test) in SetUp.
class RealServerTest : public ::testing::Test {
 protected:
  explicit RealServerTest(ServerKind kind = ServerKind::Pyftpdlib) : kind_(kind) {}
  void SetUp() override;
  RealFtpServer& server() { return *server_; }

  ServerKind kind_;
  // vsftpd lines over the defaults, for the server SetUp starts (set in the constructor).
  std::string extraConfig_;
  std::unique_ptr<RealFtpServer> server_;
};

class RealServerParamTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override;
  RealFtpServer& server() { return *server_; }

  std::unique_ptr<RealFtpServer> server_;
};

// One server per kind for the whole program, started on first use and stopped at exit.
// (gtest_discover_tests runs every test in a process of its own, so under ctest this saves
// nothing; it does when the binary runs the suite.)
class SharedRealServerTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override;
  RealFtpServer& server() { return *server_; }

  RealFtpServer* server_ = nullptr;
};

::testing::internal::ParamGenerator<ServerKind> AllServerKinds();
std::string ServerKindName(const ::testing::TestParamInfo<ServerKind>& info);

}  // namespace testsupport
