// FTP over TLS against real servers on loopback with a certificate made for the test: vsftpd
// (TLS required for login and data, data sessions must resume the control session) and
// pyftpdlib's TLS handler.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::ServerKind;

std::string TestBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

class TlsTest : public ::testing::Test, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    NewSession();
    std::string why;
    certOk_ = testsupport::makeTestCertificate(dir_, &tls_.certificate, &why);
    ASSERT_TRUE(certOk_) << why;
  }
  void TearDown() override {
    if (session_) ftp().Quit();
    server_.reset();
    TearDownEnv();
  }

  // A new engine with the choice new profiles get.
  void NewSession() {
    MakeSession();
    ftp().UseTls("AUTO");
  }

  // False (the test skipped or failed) when the server does not come up.
  bool Start(ServerKind kind, bool required = true, bool implicit = false) {
    tls_.required = required;
    tls_.implicit = implicit;
    server_ = testsupport::startTlsServerForTest(kind, dir_, &tls_);
    return server_ != nullptr;
  }
  bool StartPlain(ServerKind kind) {
    std::string why;
    bool missing = false;
    server_ = testsupport::startServer(kind, &why, &missing);
    if (server_) return true;
    if (missing)
      testsupport::skipOrFail(why);
    else
      ADD_FAILURE() << why;
    return false;
  }

  int ConnectTo(unsigned short port) {
    return ftp().ConnectSequence(enginetest::Loopback(port), server_->user(), server_->password());
  }
  int Connect() { return ConnectTo(server_->port()); }

  bool certOk_ = false;
  testsupport::TlsOptions tls_;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

// ---- Sessions that work ----------------------------------------------------------------

struct WorkingCase {
  const char* name;
  ServerKind kind;
  const char* tlsKey;
  bool implicit;
  bool passive;
};

class TlsSessionTest : public TlsTest, public ::testing::WithParamInterface<WorkingCase> {};

// Login, list, download and upload byte for byte, all of it encrypted; the user is shown the
// self-signed certificate once and connects once.
TEST_P(TlsSessionTest, ListsDownloadsAndUploadsEncrypted) {
  const WorkingCase& c = GetParam();
  if (!certOk_ || !Start(c.kind, true, c.implicit)) return;
  ProgramSettings().bPassive = c.passive ? 1 : 0;
  ProgramSettings().cTransferMode = 'I';
  testsupport::RealFtpServer& server = *server_;
  const std::string dir = server.uploadDir() == "/" ? "" : server.uploadDir().substr(1) + "/";
  const std::string bytes = TestBytes(700000);
  server.writeFile(dir + "down.bin", bytes);

  int kept = 0;  // what a profile does with its first TLS session: keeps it in mind
  ftp().UseTls(c.tlsKey, false, [&] { ++kept; });
  host_.certificateAnswers = {CertificateAnswer::ConnectOnce};
  ASSERT_EQ(Connect(), 0) << ftp().m_szLastError << "\n" << server.log();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(ftp().EncryptionText().rfind("TLS 1.", 0), 0u) << ftp().EncryptionText();
  ASSERT_FALSE(host_.encryption.empty());
  EXPECT_EQ(host_.encryption.back(), ftp().EncryptionText());
  ASSERT_EQ(host_.certificates.size(), 1u);
  const CertificateInfo& shown = host_.certificates[0];
  EXPECT_EQ(shown.sha256, tls_.certificate.sha256);
  EXPECT_NE(shown.subject.find("CN=127.0.0.1"), std::string::npos) << shown.subject;
  EXPECT_EQ(shown.issuer, shown.subject);
  EXPECT_FALSE(shown.validFrom.empty());
  EXPECT_FALSE(shown.validUntil.empty());
  EXPECT_FALSE(shown.problem.empty());
  EXPECT_EQ(shown.port, server.port());
  EXPECT_TRUE(shown.knownSha256.empty());

  ASSERT_EQ(ftp().ChangeDir(server.uploadDir()), 2) << ftp().m_szReply;
  ASSERT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2)
      << ftp().m_szReply << "\n"
      << server.log();
  EXPECT_NE(enginetest::ReadBytes(dir_ / "listing").find("down.bin"), std::string::npos);
  ASSERT_EQ(ftp().RetrieveFile("down.bin", (dir_ / "down.bin").string()), 2)
      << ftp().m_szReply << "\n"
      << server.log();
  EXPECT_TRUE(enginetest::ReadBytes(dir_ / "down.bin") == bytes);
  enginetest::WriteBytes(dir_ / "up.bin", bytes.substr(999));
  ASSERT_EQ(ftp().StoreFile((dir_ / "up.bin").string(), "up.bin"), 1) << ftp().m_szReply << "\n"
                                                                      << server.log();
  EXPECT_TRUE(server.readFile(dir + "up.bin") == bytes.substr(999));
  EXPECT_EQ(ftp().DataModeInForce(), c.passive ? DataMode::Passive : DataMode::Active);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  ftp().Quit();
  EXPECT_EQ(host_.encryption.back(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsSessionTest,
    ::testing::Values(WorkingCase{"PyftpdlibPassive", ServerKind::Pyftpdlib, "AUTO", false, true},
                      WorkingCase{"PyftpdlibActive", ServerKind::Pyftpdlib, "REQUIRE", false,
                                  false},
                      WorkingCase{"VsftpdPassive", ServerKind::Vsftpd, "AUTO", false, true},
                      WorkingCase{"VsftpdActive", ServerKind::Vsftpd, "REQUIRE", false, false},
                      WorkingCase{"VsftpdImplicit", ServerKind::Vsftpd, "IMPLICIT", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The encryption choice -------------------------------------------------------------

// A server that requires TLS refuses the plain choice at login and takes the others.
TEST_F(TlsTest, ServerThatRequiresTlsRefusesOnlyPlain) {
  if (!certOk_ || !Start(ServerKind::Vsftpd)) return;
  for (const char* key : {"PLAIN", "AUTO", "", "REQUIRE"}) {
    SCOPED_TRACE(key);
    NewSession();
    ftp().UseTls(key);
    ftp().PinCertificate(tls_.certificate.sha256);
    const bool plain = std::string(key) == "PLAIN";
    ASSERT_EQ(Connect(), plain ? -1 : 0) << ftp().m_szLastError;
    if (plain) {
      EXPECT_NE(ftp().m_szLastError.find("530"), std::string::npos) << ftp().m_szLastError;
      EXPECT_EQ(ftp().EncryptionText(), "");
    } else {
      EXPECT_NE(ftp().EncryptionText(), "");
    }
    ftp().Quit();
  }
}

struct RefusalCase {
  const char* name;
  const char* tlsKey;
  bool seenBefore;
  std::optional<bool> answer;  // to "go on in clear?"; nullopt: never asked
  bool connects;
};

class TlsRefusedTest : public TlsTest, public ::testing::WithParamInterface<RefusalCase> {};

// A server without TLS: the default goes on in clear, "Require" does not, and a profile that
// has spoken TLS before asks first.
TEST_P(TlsRefusedTest, ServerWithoutTls) {
  const RefusalCase& c = GetParam();
  if (!StartPlain(ServerKind::Pyftpdlib)) return;
  int kept = 0;
  ftp().UseTls(c.tlsKey, c.seenBefore, [&] { ++kept; });
  if (c.answer) host_.plainAfterTlsAnswers = {*c.answer};
  ASSERT_EQ(Connect(), c.connects ? 0 : -1) << ftp().m_szLastError;
  EXPECT_EQ(host_.plainAfterTlsQuestions.size(), c.answer ? 1u : 0u);
  EXPECT_EQ(ftp().EncryptionText(), "");
  EXPECT_EQ(kept, 0);
  if (c.connects) {
    EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  } else {
    EXPECT_NE(ftp().m_szLastError.find("Refused TLS"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, TlsRefusedTest,
    ::testing::Values(RefusalCase{"AutoGoesOnInClear", "AUTO", false, std::nullopt, true},
                      RefusalCase{"RequireFails", "REQUIRE", false, std::nullopt, false},
                      RefusalCase{"SeenBeforeAsksAndStops", "AUTO", true, false, false},
                      RefusalCase{"SeenBeforeAsksAndGoesOn", "AUTO", true, true, true},
                      RefusalCase{"PlainNeverAsks", "PLAIN", true, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Certificates ----------------------------------------------------------------------

// Unattended (nobody to answer) the self-signed certificate is refused with its fingerprint
// named; given that fingerprint (any case, colons or none) it is taken without asking.
TEST_F(TlsTest, UntrustedRefusedUnattendedAndTakenByFingerprint) {
  if (!certOk_ || !Start(ServerKind::Pyftpdlib)) return;
  ASSERT_EQ(Connect(), -1);
  EXPECT_NE(ftp().m_szLastError.find(tls_.certificate.sha256), std::string::npos)
      << ftp().m_szLastError;
  EXPECT_EQ(ftp().RefusedCertificate().sha256, tls_.certificate.sha256);
  EXPECT_EQ(server_->log().find("PASS"), std::string::npos) << "login went on";

  std::string bare;
  for (char ch : tls_.certificate.sha256)
    if (ch != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& pin : {tls_.certificate.sha256, bare}) {
    NewSession();
    host_.certificates.clear();
    ftp().PinCertificate(pin);
    EXPECT_EQ(Connect(), 0) << ftp().m_szLastError;
    EXPECT_TRUE(host_.certificates.empty());
    ftp().Quit();
  }
}

// "Always trust" keeps the fingerprint for the host and port in a private file: the next
// connection goes ahead without asking. A different certificate later is a clear warning
// naming both, and Cancel there stops the connection.
TEST_F(TlsTest, AlwaysTrustIsRememberedAndAChangedCertificateWarns) {
  if (!certOk_ || !Start(ServerKind::Pyftpdlib)) return;
  host_.certificateAnswers = {CertificateAnswer::AlwaysTrust};
  ASSERT_EQ(Connect(), 0) << ftp().m_szLastError;
  ftp().Quit();
  const std::filesystem::path known = dir_ / "KnownCertificates.ftp";
  struct stat st {};
  ASSERT_EQ(::stat(known.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  NewSession();
  host_.certificates.clear();
  ASSERT_EQ(Connect(), 0) << ftp().m_szLastError;
  EXPECT_TRUE(host_.certificates.empty());
  ftp().Quit();

  // The server gets a new certificate.
  const testsupport::TestCertificate old = tls_.certificate;
  std::filesystem::create_directory(dir_ / "new");
  std::string why;
  ASSERT_TRUE(testsupport::makeTestCertificate(dir_ / "new", &tls_.certificate, &why)) << why;
  ASSERT_NE(tls_.certificate.sha256, old.sha256);
  server_.reset();
  ASSERT_TRUE(Start(ServerKind::Pyftpdlib));
  // Same host and port as the trusted one.
  ASSERT_TRUE(TrustFingerprint(dir_.string() + "/", "127.0.0.1", server_->port(), old.sha256));
  NewSession();
  ASSERT_EQ(Connect(), -1);
  ASSERT_EQ(host_.certificates.size(), 1u);
  EXPECT_EQ(host_.certificates[0].knownSha256, old.sha256);
  EXPECT_EQ(host_.certificates[0].sha256, tls_.certificate.sha256);
  EXPECT_NE(ftp().m_szLastError.find("Changed"), std::string::npos) << ftp().m_szLastError;
  EXPECT_EQ(KnownFingerprint(dir_.string() + "/", "127.0.0.1", server_->port()),
            NormalFingerprint(old.sha256));
}

// ---- "Use TLS if available" never fails what plain FTP would do --------------------------

struct OldServerCase {
  const char* name;
  const char* tlsKey;
  bool seenBefore;
  std::optional<bool> answer;  // to "go on in clear?"; nullopt: never asked
  bool connects;
};

class TlsOldServerTest : public TlsTest, public ::testing::WithParamInterface<OldServerCase> {};

// A server that speaks only TLS 1.0, which OpenSSL 3 refuses: the automatic choice goes on in
// clear on a new connection and says so once; "Require" keeps failing; a profile that has
// spoken TLS asks first.
TEST_P(TlsOldServerTest, HandshakeThatFailsGoesOnInClearOnlyWhenAutomatic) {
  const OldServerCase& c = GetParam();
  tls_.tls10Only = true;
  if (!certOk_ || !Start(ServerKind::Pyftpdlib, false)) return;
  int kept = 0;
  ftp().UseTls(c.tlsKey, c.seenBefore, [&] { ++kept; });
  ftp().PinCertificate(tls_.certificate.sha256);
  if (c.answer) host_.plainAfterTlsAnswers = {*c.answer};
  ASSERT_EQ(Connect(), c.connects ? 0 : -1) << ftp().m_szLastError << "\n" << server_->log();
  EXPECT_EQ(host_.plainAfterTlsQuestions.size(), c.answer ? 1u : 0u);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(ftp().EncryptionText(), "");
  const auto said = std::count_if(host_.status[0].begin(), host_.status[0].end(), [](auto& t) {
    return t.find("TLS Handshake Failed") != std::string::npos;
  });
  if (c.connects) {
    EXPECT_EQ(said, 1) << ::testing::PrintToString(host_.status[0]);
    EXPECT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2)
        << ftp().m_szReply;
  } else {
    EXPECT_NE(ftp().m_szLastError.find("TLS Handshake Failed"), std::string::npos)
        << ftp().m_szLastError;
    EXPECT_EQ(server_->log().find("logged in"), std::string::npos) << "no login in clear";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, TlsOldServerTest,
    ::testing::Values(OldServerCase{"AutoGoesOnInClear", "AUTO", false, std::nullopt, true},
                      OldServerCase{"NoKeyGoesOnInClear", "", false, std::nullopt, true},
                      OldServerCase{"RequireFails", "REQUIRE", false, std::nullopt, false},
                      OldServerCase{"SeenBeforeAsksAndStops", "AUTO", true, false, false},
                      OldServerCase{"SeenBeforeAsksAndGoesOn", "AUTO", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Data connections are the control connection's -------------------------------------

// A data connection that shows another certificate, without resuming the control connection's
// session, is not the server's: nothing read from it is kept, in either mode.
TEST_F(TlsTest, DataConnectionWithAnotherCertificateIsRefused) {
  if (!certOk_) return;
  std::filesystem::create_directory(dir_ / "other");
  std::string why;
  ASSERT_TRUE(testsupport::makeTestCertificate(dir_ / "other", &tls_.dataCertificate, &why)) << why;
  ASSERT_NE(tls_.dataCertificate.sha256, tls_.certificate.sha256);
  if (!Start(ServerKind::Pyftpdlib)) return;
  server_->writeFile("a.txt", "not from the server");
  ProgramSettings().cTransferMode = 'I';
  for (const char* mode : {"PASSIVE", "ACTIVE"}) {
    SCOPED_TRACE(mode);
    NewSession();
    ftp().UseDataMode(mode, {});
    ftp().PinCertificate(tls_.certificate.sha256);
    ASSERT_EQ(Connect(), 0) << ftp().m_szLastError;
    EXPECT_NE(ftp().RetrieveFile("a.txt", (dir_ / "a.txt").string()), 2);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.txt"));
    EXPECT_TRUE(host_.HasStatusContaining(0, "Data Connection Certificate"))
        << ::testing::PrintToString(host_.status[0]);
    EXPECT_NE(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2);
    ftp().Quit();
  }
}

// ---- Nothing secret on the wire --------------------------------------------------------

// A relay between client and server that keeps what the client sent.
class Relay {
 public:
  explicit Relay(unsigned short target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  // What the client sent, once the relay is done.
  std::string Sent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int client = -1;
    int server = -1;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (client < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        client = ::accept(listener_, nullptr, nullptr);
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) break;
        continue;
      }
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      char buf[16384];
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        if (i == 0) sent_.append(buf, static_cast<std::size_t>(n));
        ::send(i == 0 ? server : client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (closed) break;
    }
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  unsigned short target_;
  unsigned short port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::string sent_;
  std::thread thread_;
};

// Through the relay the password crosses only encrypted; the same relay in front of a plain
// session does see it, so the tap works.
TEST_F(TlsTest, NoPasswordInClearOnTheWire) {
  if (!certOk_ || !Start(ServerKind::Pyftpdlib)) return;
  {
    Relay relay(server_->port());
    ftp().PinCertificate(tls_.certificate.sha256);
    ASSERT_EQ(ConnectTo(relay.port()), 0) << ftp().m_szLastError;
    ASSERT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2)
        << ftp().m_szReply;
    ftp().Quit();
    const std::string sent = relay.Sent();
    EXPECT_NE(sent.find("AUTH TLS"), std::string::npos);
    EXPECT_EQ(sent.find("PASS"), std::string::npos);
    EXPECT_EQ(sent.find("USER"), std::string::npos);
  }
  server_.reset();
  if (!StartPlain(ServerKind::Pyftpdlib)) return;
  Relay relay(server_->port());
  NewSession();
  ftp().UseTls("PLAIN");
  ASSERT_EQ(ConnectTo(relay.port()), 0) << ftp().m_szLastError;
  ftp().Quit();
  EXPECT_NE(relay.Sent().find("PASS pass"), std::string::npos);
}

// ---- Waits: time limit and Cancel --------------------------------------------------------

// A server that agrees to TLS and then says nothing: the handshake ends at the time limit
// with a clear cause, or at once when the user cancels the connecting window.
TEST_F(TlsTest, SilentHandshakeEndsAtTheTimeLimitOrOnCancel) {
  using namespace std::chrono_literals;
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "time limit");
    testsupport::ScriptedFtpServer server;
    server.expect("AUTH", testsupport::Reply().send("234 Go ahead\r\n").hang());
    ProgramSettings().nTimeLimit = 1;
    ProgramSettings().nRetry = 0;
    NewSession();
    int pumps = 0;
    if (cancel) host_.onPump = [&] { host_.connectingCancelled = ++pumps > 5; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp().ConnectSequence(enginetest::Loopback(server.port()), "u", "p"), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, cancel ? 900ms : 5s);
    if (cancel) {
      EXPECT_EQ(ftp().m_szLastError, "");
    } else {
      EXPECT_GE(took, 900ms);
      EXPECT_NE(ftp().m_szLastError.find("TLS Handshake Failed"), std::string::npos)
          << ftp().m_szLastError;
    }
    EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
    host_.onPump = nullptr;
    host_.connectingCancelled = false;
  }
}

// Cancel in the middle of an encrypted download: the transfer ends as aborted (ABOR goes
// inside TLS), the local file is not made, and the session still answers.
TEST_F(TlsTest, CancelDuringAnEncryptedDownload) {
  if (!certOk_ || !Start(ServerKind::Vsftpd)) return;
  ProgramSettings().bPassive = 1;
  ProgramSettings().cTransferMode = 'I';
  server_->writeFile("pub/big.bin", TestBytes(64 << 20));
  ftp().PinCertificate(tls_.certificate.sha256);
  ASSERT_EQ(Connect(), 0) << ftp().m_szLastError;
  ASSERT_EQ(ftp().ChangeDir("/pub"), 2);
  int pumps = 0;
  host_.onPump = [&] {
    if (ftp().m_sockData != plat::INVALID_SOCKET && ++pumps == 4) ftp().RequestAbort();
  };
  ftp().RetrieveFile("big.bin", (dir_ / "big.bin").string());
  host_.onPump = nullptr;
  EXPECT_TRUE(ftp().AbortRequested());
  EXPECT_TRUE(host_.HasStatus(0, "Cleaning Up After Abort"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "big.bin"));
  ftp().ClearAbort();
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2) << ftp().m_szReply;
}

// A server that tells no size before a download (no SIZE, MLST or size in the 150) and ends
// its data connection early with a 226: the short file is found by a listing of it after the
// transfer, and a TLS data connection that ends without close_notify is no proof of a whole
// file either. A whole file is confirmed and kept.
struct EndCase {
  const char* name;
  bool tls;
  const char* config;  // pyftpdlib's extra lines
  bool whole;
};

class DataEndTest : public TlsTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DataEndTest, AShortDownloadWithoutAKnownSizeFails) {
  const EndCase& c = GetParam();
  if (!certOk_) return;
  std::string why;
  bool missing = false;
  tls_.required = c.tls;
  server_ = c.tls
                ? testsupport::startTlsServer(ServerKind::Pyftpdlib, tls_, &why, &missing, c.config)
                : testsupport::startServer(ServerKind::Pyftpdlib, &why, &missing, c.config);
  if (!server_) {
    if (missing) return testsupport::skipOrFail(why);
    FAIL() << why;
  }
  if (!c.tls) ftp().UseTls("PLAIN");
  ProgramSettings().bPassive = 1;
  ProgramSettings().cTransferMode = 'I';
  const std::string bytes = TestBytes(600000);
  server_->writeFile("f.bin", bytes);
  ftp().PinCertificate(tls_.certificate.sha256);
  ASSERT_EQ(Connect(), 0) << ftp().m_szLastError;
  EXPECT_EQ(ftp().EncryptionText().empty(), !c.tls);
  const std::string target = (dir_ / "f.bin").string();
  enginetest::WriteBytes(target, "old");
  EXPECT_EQ(ftp().RetrieveFile("f.bin", target), c.whole ? 2 : 5) << ftp().m_szReply << "\n"
                                                                  << server_->log();
  EXPECT_TRUE(enginetest::ReadBytes(target) == (c.whole ? bytes : std::string("old")));
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2) << ftp().m_szReply;
}

INSTANTIATE_TEST_SUITE_P(
    Pyftpdlib, DataEndTest,
    ::testing::Values(
        EndCase{"TlsCutWithoutCloseNotify", true,
                "no_size=1\nno_close_notify=1\ncut_after=300000\n", false},
        EndCase{"TlsCutWithCloseNotify", true, "no_size=1\ncut_after=300000\n", false},
        EndCase{"TlsWholeWithoutCloseNotify", true, "no_size=1\nno_close_notify=1\n", true},
        EndCase{"PlainCut", false, "no_size=1\ncut_after=300000\n", false},
        EndCase{"PlainWhole", false, "no_size=1\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Fingerprints as people type them.
TEST(TlsFingerprint, TypedFormsAndStore) {
  const std::string hex(64, 'A');
  struct Case {
    std::string typed;
    std::string normal;
  } cases[] = {
      {hex, hex},
      {std::string(64, 'a'), hex},
      {SpacedFingerprint(hex), hex},
      {" " + SpacedFingerprint(std::string(64, 'b')) + "\r", std::string(64, 'B')},
      {std::string(62, 'A'), ""},
      {std::string(66, 'A'), ""},
      {std::string(63, 'A') + "G", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalFingerprint(c.typed), c.normal) << c.typed;
}

}  // namespace
