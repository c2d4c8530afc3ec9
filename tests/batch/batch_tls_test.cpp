// The batch against a repository that takes only TLS (vsftpd, certificate made for the test):
// it never trusts an unknown certificate by itself, names the fingerprint in a "Ferrow: " line
// and ends with exit 2; with the fingerprint in the OEM key it backs up and restores.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "batch/unattended_host.h"
#include "batch_fixture.h"
#include "tests/support/real_servers.h"

namespace {

// One batch run in this process with an unattended batch host: its exit code, and what it
// wrote. The session's host is the unattended one unless given (one that could ask, as the
// window's can).
int RunBatchHere(std::string* out, ISessionHost* askingHost = nullptr) {
  std::FILE* f = std::tmpfile();
  UnattendedSessionHost unattended(f);
  UnattendedBatchHost batchHost(f);
  CFtpSession session(askingHost != nullptr ? *askingHost : unattended);
  const int code = BatchMode(session, batchHost);
  session.Quit();
  std::fflush(f);
  std::rewind(f);
  out->clear();
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
  std::fclose(f);
  return code;
}

int LinesWith(const std::string& out, const std::string& part) {
  int n = 0;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (out.substr(start, end - start).find(part) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

using batchtest::ReadFile;
using batchtest::WriteFile;
namespace fs = std::filesystem;

class BatchTlsTest : public ::testing::Test, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    server_ = testsupport::startTlsServerForTest(testsupport::ServerKind::Vsftpd, dir_, &tls_);
    if (!server_) return;
    SetValidOem(server_->port(), server_->user(), "guest@example.org", "pub/repo");
    MapDrive('C', dir_ / "src");
    WriteFile(dir_ / "src" / "DATA" / "a.bin", std::string(200000, '\x5a') + "end");
  }
  void TearDown() override {
    server_.reset();
    TearDownEnv();
  }

  int Run(const std::string& list, const std::string& text, std::string* out) {
    WriteList(list, text);
    return RunBatchHere(out);
  }

  testsupport::TlsOptions tls_;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

constexpr const char* kList = "d C:\\DATA\r\nf a.bin\r\n";

// "FTPUseTLS"="2": a certificate nobody vouched for stops the run.
TEST_F(BatchTlsTest, UnknownCertificateStopsTheRunUntilTheKeyNamesIt) {
  if (!server_) return;
  SetOem("FTPUseTLS", "2");
  std::string out;
  ASSERT_EQ(Run("BACKLIST.DAT", kList, &out), BATCH_EXIT_NO_RUN) << out;
  EXPECT_NE(out.find("Ferrow: "), std::string::npos) << out;
  EXPECT_NE(out.find(tls_.certificate.sha256), std::string::npos) << out;
  EXPECT_NE(out.find("FTPCertSHA256"), std::string::npos) << out;
  EXPECT_FALSE(server_->exists("pub/repo/C/DATA/a.bin"));

  // A fingerprint that is not this certificate's: the certificate has changed.
  SetOem("FTPCertSHA256", std::string(64, '0'));
  ASSERT_EQ(Run("BACKLIST.DAT", kList, &out), BATCH_EXIT_NO_RUN) << out;
  EXPECT_NE(out.find("Ferrow: Certificate Changed"), std::string::npos) << out;
  EXPECT_NE(out.find(tls_.certificate.sha256), std::string::npos) << out;
  EXPECT_FALSE(server_->exists("pub/repo/C/DATA/a.bin"));

  // As an administrator types it: lower case, no colons.
  std::string typed;
  for (char c : tls_.certificate.sha256)
    if (c != ':') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  SetOem("FTPCertSHA256", typed);
  ASSERT_EQ(Run("BACKLIST.DAT", kList, &out), BATCH_EXIT_OK) << out << server_->log();
  EXPECT_EQ(server_->readFile("pub/repo/C/DATA/a.bin"), ReadFile(dir_ / "src" / "DATA" / "a.bin"));

  MapDrive('C', dir_ / "dst");
  ASSERT_EQ(Run("Restlist.DAT", kList, &out), BATCH_EXIT_OK) << out;
  EXPECT_EQ(ReadFile(dir_ / "dst" / "DATA" / "a.bin"), ReadFile(dir_ / "src" / "DATA" / "a.bin"));
}

// "FTPUseTLS": plain is refused by this server, required works; other values are no setting.
TEST_F(BatchTlsTest, UseTlsKeyChoosesTheMode) {
  if (!server_) return;
  SetOem("FTPCertSHA256", tls_.certificate.sha256);
  struct Case {
    const char* value;
    int exit;
    const char* said;
  } cases[] = {
      {"0", BATCH_EXIT_NO_RUN, "530"},
      {"2", BATCH_EXIT_OK, ""},
      {"1", BATCH_EXIT_OK, ""},
      {"3", BATCH_EXIT_NO_RUN, "Missing or incorrect value for FTPUseTLS"},
  };
  for (const Case& c : cases) {
    SetOem("FTPUseTLS", c.value);
    std::string out;
    EXPECT_EQ(Run("BACKLIST.DAT", kList, &out), c.exit) << c.value << ": " << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.value << ": " << out;
    fs::remove(ListPath("BACKLIST.DAT"));
  }
  SetOem("FTPUseTLS", "1");
  SetOem("FTPCertSHA256", "not a fingerprint");
  std::string out;
  EXPECT_EQ(Run("BACKLIST.DAT", kList, &out), BATCH_EXIT_NO_RUN);
  EXPECT_NE(out.find("Missing or incorrect value for FTPCertSHA256"), std::string::npos) << out;
}

// ---- Stored setups without the TLS keys, and parallel sessions ---------------------------

// A repository as a stored setup reaches it: no "FTPUseTLS" (TLS if available), several
// connections, many files.
class BatchTlsSetupTest : public ::testing::Test, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    std::string why;
    ASSERT_TRUE(testsupport::makeTestCertificate(dir_, &tls_.certificate, &why)) << why;
    MapDrive('C', dir_ / "src");
    list_ = "d C:\\DATA\r\n";
    for (int i = 0; i < kFiles; ++i) {
      WriteFile(dir_ / "src" / "DATA" / Name(i), Bytes(i));
      list_ += "f " + Name(i) + "\r\n";
    }
    ProgramSettings().nConnections = 3;
  }
  void TearDown() override {
    server_.reset();
    TearDownEnv();
  }
  static std::string Name(int i) { return "f" + std::to_string(i) + ".bin"; }
  static std::string Bytes(int i) {
    return std::string(60000 + 977 * i, static_cast<char>('a' + i));
  }

  bool Start(const std::string& extraConfig = {}) {
    std::string why;
    bool missing = false;
    server_ = testsupport::startTlsServer(testsupport::ServerKind::Pyftpdlib, tls_, &why, &missing,
                                          extraConfig);
    if (!server_) {
      if (missing)
        testsupport::skipOrFail(why);
      else
        ADD_FAILURE() << why;
      return false;
    }
    SetValidOem(server_->port(), server_->user(), server_->password(), "repo");
    return true;
  }
  int Backup(std::string* out, ISessionHost* askingHost = nullptr) {
    WriteList("BACKLIST.DAT", list_);
    return RunBatchHere(out, askingHost);
  }
  void ExpectStored() {
    for (int i = 0; i < kFiles; ++i)
      EXPECT_TRUE(server_->readFile("repo/C/DATA/" + Name(i)) == Bytes(i)) << Name(i);
  }

  static constexpr int kFiles = 24;
  testsupport::TlsOptions tls_;
  std::string list_;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

// "FTPUseTLS"="2" with the certificate pinned: every connection logs in over TLS (the server
// refuses a login in clear), and the files are all there.
TEST_F(BatchTlsSetupTest, ExtraSessionsOfARequiredRunLogInOverTls) {
  if (!Start("hold_until_logins=2\n")) return;  // an extra session logs in for certain
  SetOem("FTPUseTLS", "2");
  SetOem("FTPCertSHA256", tls_.certificate.sha256);
  std::string out;
  ASSERT_EQ(Backup(&out), BATCH_EXIT_OK) << out << server_->log();
  ExpectStored();
  EXPECT_GE(server_->waitForLog("logged in", 3), 2) << server_->log();
  EXPECT_EQ(server_->log().find("SSL/TLS required"), std::string::npos) << server_->log();
  EXPECT_EQ(LinesWith(out, "Ferrow: "), 0) << out;
}

// Without "FTPUseTLS" a certificate nobody vouched for serves the run: encrypted, unverified,
// on every connection, named once with the key that pins it; a host that could ask is not
// asked, so nothing holds the run.
TEST_F(BatchTlsSetupTest, UntrustedCertificateServesARunWithoutTheKey) {
  if (!Start("hold_until_logins=2\n")) return;
  std::string out;
  ASSERT_EQ(Backup(&out), BATCH_EXIT_OK) << out << server_->log();
  ExpectStored();
  EXPECT_EQ(LinesWith(out, tls_.certificate.sha256), 1) << out;
  EXPECT_EQ(LinesWith(out, "Ferrow: "), 1) << out;
  EXPECT_NE(out.find("FTPCertSHA256"), std::string::npos) << out;
  EXPECT_GE(server_->waitForLog("logged in", 3), 2) << server_->log();
  EXPECT_EQ(server_->log().find("SSL/TLS required"), std::string::npos) << server_->log();

  ScriptedHost asking;
  asking.certificateAnswers = {CertificateAnswer::Cancel};
  ASSERT_EQ(Backup(&out, &asking), BATCH_EXIT_OK) << out;
  EXPECT_TRUE(asking.certificates.empty());
  EXPECT_EQ(LinesWith(out, tls_.certificate.sha256), 1) << out;

  // Pinned, nothing is said.
  SetOem("FTPCertSHA256", tls_.certificate.sha256);
  ASSERT_EQ(Backup(&out), BATCH_EXIT_OK) << out;
  EXPECT_EQ(LinesWith(out, "Ferrow: "), 0) << out;
}

// A repository that speaks only TLS 1.0: without "FTPUseTLS" the run goes on in clear, as it
// did before TLS; "FTPUseTLS"="2" keeps failing.
TEST_F(BatchTlsSetupTest, Tls10OnlyRepositoryGoesOnInClearWithoutTheKey) {
  tls_.tls10Only = true;
  tls_.required = false;
  if (!Start()) return;
  std::string out;
  ASSERT_EQ(Backup(&out), BATCH_EXIT_OK) << out << server_->log();
  ExpectStored();
  SetOem("FTPUseTLS", "2");
  EXPECT_EQ(Backup(&out), BATCH_EXIT_NO_RUN) << out;
  EXPECT_NE(out.find("TLS Handshake Failed"), std::string::npos) << out;
}

// A server that refuses PROT P leaves the data in clear: a run without "FTPUseTLS" goes on
// and says so.
TEST_F(BatchTlsSetupTest, DataInClearIsSaid) {
  tls_.refuseProt = true;
  tls_.required = false;
  if (!Start()) return;
  SetOem("FTPCertSHA256", tls_.certificate.sha256);
  std::string out;
  ASSERT_EQ(Backup(&out), BATCH_EXIT_OK) << out << server_->log();
  ExpectStored();
  EXPECT_EQ(LinesWith(out, "Data Not Encrypted"), 1) << out;
}

// An extra connection the server turns away is said; the others carry its files.
TEST_F(BatchTlsSetupTest, RefusedExtraSessionIsSaid) {
  // The extra session is turned away for certain before the main one moves a file.
  if (!Start("max_cons_per_ip=1\nhold_until_logins=2\n")) return;
  SetOem("FTPUseTLS", "2");
  SetOem("FTPCertSHA256", tls_.certificate.sha256);
  ProgramSettings().nConnections = 2;
  std::string out;
  ASSERT_EQ(Backup(&out), BATCH_EXIT_OK) << out << server_->log();
  ExpectStored();
  EXPECT_EQ(LinesWith(out, "Ferrow: "), 1) << out;
  EXPECT_EQ(LinesWith(out, "421"), 1) << out;
}

}  // namespace
