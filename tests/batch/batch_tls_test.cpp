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

  // One unattended run in this process: its exit code, and what it wrote.
  int Run(const std::string& list, const std::string& text, std::string* out) {
    WriteList(list, text);
    std::FILE* f = std::tmpfile();
    UnattendedSessionHost sessionHost(f);
    UnattendedBatchHost batchHost(f);
    CFtpSession session(sessionHost);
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

  testsupport::TlsOptions tls_;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

constexpr const char* kList = "d C:\\DATA\r\nf a.bin\r\n";

TEST_F(BatchTlsTest, UnknownCertificateStopsTheRunUntilTheKeyNamesIt) {
  if (!server_) return;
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

}  // namespace
