// Data connection modes: passive (EPSV, then PASV) against the scripted server for the exact
// replies real servers do not give on demand, the fallback to the other mode and what the
// session and the profile keep of it, and both modes against pyftpdlib and vsftpd, including
// vsftpd with PORT or with passive mode switched off.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/inifile.h"
#include "profiles/profile_file.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::DataOptions;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using testsupport::ServerKind;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The verbs the server received, in order ("PORT 127,0,0,1,..." becomes "PORT").
Lines Verbs(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) out.push_back(l.substr(0, l.find(' ')));
  return out;
}

class PassiveTest : public ::testing::Test, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    ProgramSettings().bPassive = 1;
  }
  void TearDown() override { TearDownEnv(); }

  SOCKET Login(ScriptedFtpServer& server) {
    server.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server.setDefault("RNTO", Reply::line("250 Renamed"));
    // Answered, but with no size: SIZE goes before every download.
    server.setDefault("SIZE", Reply::line("550 Not a plain file"));
    SOCKET s = Open(server.port());
    ftp().m_bConnected = 1;
    ftp().m_strHost = "scripted";
    return s;
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  std::string ReadLocal(const std::string& name) { return enginetest::ReadBytes(dir_ / name); }
};

struct PassiveCase {
  const char* name;
  Reply epsv;                 // the answer to EPSV
  std::optional<Reply> pasv;  // the answer to PASV, when it is asked
  Lines verbs;                // what the client sends for one download
};

class PassiveReplyTest : public PassiveTest, public ::testing::WithParamInterface<PassiveCase> {};

// Whatever address the reply names, the data connection goes to the control connection's
// peer: the scripted server listens on 127.0.0.1 only, so a client that followed 10.0.0.9 or
// 192.168.1.20 would get no data at all.
TEST_P(PassiveReplyTest, DataComesFromTheControlPeerOnThePortOfTheReply) {
  const PassiveCase& c = GetParam();
  ScriptedFtpServer server;
  server.setDefault("EPSV", c.epsv);
  if (c.pasv) server.setDefault("PASV", *c.pasv);
  server.expect("RETR", Reply::retrieve("passive bytes"));
  Login(server);
  ASSERT_EQ(ftp().RetrieveFile("f", Path("f")), 2) << ftp().m_szReply;
  EXPECT_EQ(ReadLocal("f"), "passive bytes");
  EXPECT_EQ(Verbs(server.lines()), c.verbs);
  ASSERT_EQ(server.dataConnections().size(), 1u);
  EXPECT_TRUE(server.dataConnections()[0].connected);
  EXPECT_EQ(server.dataConnections()[0].source, "127.0.0.1");
  EXPECT_EQ(ftp().DataModeInForce(), DataMode::Passive);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Mode Failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveReplyTest,
    ::testing::Values(
        PassiveCase{"Epsv", Reply::epsv(), std::nullopt, {"TYPE", "SIZE", "EPSV", "RETR"}},
        PassiveCase{"EpsvUnknownThenPasv",
                    Reply::line("500 Unknown command"),
                    Reply::pasv(),
                    {"TYPE", "SIZE", "EPSV", "PASV", "RETR"}},
        PassiveCase{"PasvNamesAnotherHost",
                    Reply::line("502 Not implemented"),
                    Reply::pasv("10,0,0,9"),
                    {"TYPE", "SIZE", "EPSV", "PASV", "RETR"}},
        PassiveCase{"PasvNamesAPrivateAddressWithoutParentheses",
                    Reply::line("502 Not implemented"),
                    Reply().passive("227 Entering Passive Mode 192,168,1,20,%H,%L\r\n"),
                    {"TYPE", "SIZE", "EPSV", "PASV", "RETR"}},
        // Refusals other than "unknown command" leave PASV to try as well.
        PassiveCase{"EpsvFamilyNotSupportedThenPasv",
                    Reply::line("522 Network protocol not supported, use (1)"),
                    Reply::pasv("10,0,0,9"),
                    {"TYPE", "SIZE", "EPSV", "PASV", "RETR"}},
        PassiveCase{"EpsvNotAllowedThenPasv",
                    Reply::line("550 EPSV not allowed here"),
                    Reply::pasv(),
                    {"TYPE", "SIZE", "EPSV", "PASV", "RETR"}},
        PassiveCase{"EpsvWithAnotherDelimiter",
                    Reply().passive("229 Extended Passive (!!!%P!)\r\n"),
                    std::nullopt,
                    {"TYPE", "SIZE", "EPSV", "RETR"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that does not know EPSV is not asked again on the same connection.
TEST_F(PassiveTest, ListingAndUploadGoPassiveAndEpsvIsAskedOnce) {
  ScriptedFtpServer server;
  server.setDefault("EPSV", Reply::line("502 Not implemented"));
  server.setDefault("PASV", Reply::pasv());
  server.expect("LIST", Reply::retrieve("-rw-r--r-- 1 u g 5 Jan 1 00:00 a\r\n"));
  server.expect("STOR", Reply::store());
  SOCKET s = Login(server);
  server.setDefault("SIZE", Reply::line("213 14"));
  ASSERT_EQ(ftp().RecvFile(s, "LIST", Path("listing"), 'A'), 2) << ftp().m_szReply;
  enginetest::WriteBytes(dir_ / "up", "uploaded bytes");
  ASSERT_EQ(ftp().StoreFile(Path("up"), "up"), 1) << ftp().m_szReply;
  EXPECT_EQ(server.lastUpload(), "uploaded bytes");
  EXPECT_EQ(ReadLocal("listing"), "-rw-r--r-- 1 u g 5 Jan 1 00:00 a\r\n");
  EXPECT_EQ(Verbs(server.lines()), (Lines{"EPSV", "PASV", "LIST", "RNFR", "TYPE", "PASV", "STOR",
                                          "SIZE", "RNFR", "RNTO"}));
}

struct DataModeFallbackCase {
  const char* name;
  bool passiveFirst;
  std::string refuse;  // verbs answered 500
  Lines firstVerbs;    // what the first download sends
  DataMode worked;
  bool epsvToNowhere = false;  // EPSV names a port where nothing listens
};

class DataModeFallbackTest : public PassiveTest,
                             public ::testing::WithParamInterface<DataModeFallbackCase> {};

// A refused mode costs one try: the other mode carries the download, stays for the next
// transfer (no second try of the refused one), is said in the status bar and is written to
// the profile so the next connection starts with it. The transfer command never goes out
// before a data connection could be set up.
TEST_P(DataModeFallbackTest, TheOtherModeIsTriedOnceKeptAndRemembered) {
  const DataModeFallbackCase& c = GetParam();
  ProgramSettings().bPassive = c.passiveFirst ? 1 : 0;
  ProgramSettings().strProfileIndex = Path("profiles.ini");
  CONN_PROFILE profile;
  profile.strName = "Home";
  profile.strHost = "127.0.0.1";
  profile.strUser = "u";
  ASSERT_EQ(WriteProfile(profile), 1);
  ftp().UseDataMode("AUTO", KeepDataModeInProfile("Home"));

  ScriptedFtpServer server;
  server.setDefault(
      "EPSV", c.epsvToNowhere ? Reply::line("229 Entering Extended Passive Mode (|||" +
                                            std::to_string(testsupport::freeLoopbackPort()) + "|)")
                              : Reply::epsv());
  server.setDefault("PASV", Reply::pasv());
  for (std::size_t i = 0; i < c.refuse.size(); i += 5)
    server.setDefault(c.refuse.substr(i, 4), Reply::line("500 Not here"));
  server.expect("RETR", Reply::retrieve("first"));
  server.expect("RETR", Reply::retrieve("second"));
  Login(server);
  ASSERT_EQ(ftp().RetrieveFile("a", Path("a")), 2) << ftp().m_szReply;
  EXPECT_EQ(Verbs(server.lines()), c.firstVerbs);
  const std::string used =
      c.worked == DataMode::Active ? "Using Active Mode" : "Using Passive Mode";
  // Said last, once the transfer's own texts are over.
  EXPECT_NE(host_.LastStatus(0).find(used), std::string::npos) << host_.LastStatus(0);
  const std::size_t firstCount = server.lines().size();
  ASSERT_EQ(ftp().RetrieveFile("b", Path("b")), 2) << ftp().m_szReply;
  const Lines all = server.lines();
  const Lines second(all.begin() + static_cast<long>(firstCount), all.end());
  EXPECT_EQ(Verbs(second), (Lines{"SIZE", c.worked == DataMode::Active ? "PORT" : "EPSV", "RETR"}));
  EXPECT_EQ(ReadLocal("a") + ReadLocal("b"), "firstsecond");
  EXPECT_EQ(ftp().DataModeInForce(), c.worked);
  EXPECT_EQ(ReadProfile("Home").strPasv, DataModeKey(c.worked));

  // A new connection forgets what this one learned; the profile's choice then decides.
  ftp().ForgetServerRefusals();
  ftp().UseDataMode(ReadProfile("Home").strPasv, KeepDataModeInProfile("Home"));
  EXPECT_EQ(ftp().DataModeInForce(), c.worked);
}

// A passive port that is filtered (its connect never answered) costs the data connection's own
// short wait, then active mode carries the data: not the whole time limit. The limit is long
// and the check far above the data wait, so a busy machine does not fail it.
TEST_F(PassiveTest, AFilteredPassivePortFallsBackWithinTheDataConnectionWait) {
  ProgramSettings().nTimeLimit = 60;
  ProgramSettings().bPassive = 1;
  MakeSession();
  testsupport::FilteredLoopbackPort filtered;
  ScriptedFtpServer server;
  server.setTimeout(60s);
  server.setDefault("EPSV", Reply::line("229 Entering Extended Passive Mode (|||" +
                                        std::to_string(filtered.port()) + "|)"));
  server.expect("RETR", Reply::retrieve("data"));
  Login(server);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(ftp().RetrieveFile("a", Path("a")), 2) << ftp().m_szReply;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 45s) << "the time limit, not the wait";
  EXPECT_EQ(ReadLocal("a"), "data");
  EXPECT_EQ(ftp().DataModeInForce(), DataMode::Active);
  EXPECT_TRUE(host_.HasStatusContaining(0, "Passive Mode Failed")) << host_.LastStatus(0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DataModeFallbackTest,
    ::testing::Values(DataModeFallbackCase{"PortRefused",
                                           false,
                                           "PORT",
                                           {"TYPE", "SIZE", "PORT", "EPSV", "RETR"},
                                           DataMode::Passive},
                      DataModeFallbackCase{"EpsvAndPasvRefused",
                                           true,
                                           "EPSV PASV",
                                           {"TYPE", "SIZE", "EPSV", "PASV", "PORT", "RETR"},
                                           DataMode::Active},
                      DataModeFallbackCase{"PassivePortUnreachable",
                                           true,
                                           "",
                                           {"TYPE", "SIZE", "EPSV", "PORT", "RETR"},
                                           DataMode::Active,
                                           true}),
    [](const auto& info) { return std::string(info.param.name); });

// An active data connection that never comes (a firewall drops the server's connect) falls
// back to passive once the time limit has passed; the abandoned command is aborted first.
TEST_F(PassiveTest, ActiveDataConnectionThatNeverComesFallsBackToPassive) {
  ProgramSettings().bPassive = 0;
  ProgramSettings().nTimeLimit = 1;
  plat::SetTimeLimit(1);
  ScriptedFtpServer server;
  server.setDefault("EPSV", Reply::epsv());
  server.expect("RETR", Reply().send("150 Opening\r\n").dataSend("lost", {.neverConnect = true}));
  server.expect("RETR", Reply::retrieve("through passive"));
  Login(server);
  ASSERT_EQ(ftp().RetrieveFile("f", Path("f")), 2) << ftp().m_szReply;
  EXPECT_EQ(ReadLocal("f"), "through passive");
  EXPECT_EQ(Verbs(server.lines()), (Lines{"TYPE", "SIZE", "PORT", "RETR", "ABOR", "EPSV", "RETR"}));
  EXPECT_EQ(ftp().DataModeInForce(), DataMode::Passive);
  EXPECT_TRUE(ftp().Command(ftp().m_sockCtrl, "NOOP") == 2) << ftp().m_szReply;
}

// Open descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

struct LeakCase {
  const char* name;
  Reply epsv;
  Reply transfer;  // the answer to RETR or STOR
  bool upload;
  bool cancelMidway;  // Cancel once the copy has begun
  int result;         // RetrieveFile's result, or StoreFile's
};

class PassiveEndTest : public PassiveTest, public ::testing::WithParamInterface<LeakCase> {};

// However a passive transfer ends, every socket it opened is closed, the busy count is back
// at 0, the old local file is untouched and the control connection still answers in step.
TEST_P(PassiveEndTest, NoPathLeavesASocketOpenOrTheSessionOutOfStep) {
  const LeakCase& c = GetParam();
  ScriptedFtpServer server;
  server.setDefault("EPSV", c.epsv);
  server.setDefault("PORT", Reply::line("500 No PORT here"));
  server.setDefault("DELE", Reply::line("250 Deleted"));
  server.expect(c.upload ? "STOR" : "RETR", c.transfer);
  Login(server);
  enginetest::WriteBytes(dir_ / "f", "old contents");
  const int before = OpenDescriptors();
  bool cancelled = false;
  host_.onPump = [&] {
    if (!c.cancelMidway || cancelled || ftp().m_nBusy == 0 || host_.progressRanges.empty()) return;
    cancelled = true;
    ftp().RequestAbort();
  };
  if (c.upload) {
    enginetest::WriteBytes(dir_ / "up", std::string(4 << 20, 'u'));
    EXPECT_EQ(ftp().StoreFile(Path("up"), "f"), c.result) << ftp().m_szReply;
  } else {
    EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result) << ftp().m_szReply;
  }
  host_.onPump = nullptr;
  EXPECT_EQ(cancelled, c.cancelMidway);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ReadLocal("f"), "old contents");
  ftp().ClearAbort();
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2) << ftp().m_szReply;
  // Counted once the server has answered the next command: it closes its own passive listener
  // only after its reply to the transfer, so a count taken on that reply could still see it.
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PassiveEndTest,
    ::testing::Values(LeakCase{"RetrieveRefusedAfterTheConnect", Reply::epsv(),
                               Reply::line("550 No such file"), false, false, 0},
                      LeakCase{"StoreRefusedAfterTheConnect", Reply::epsv(),
                               Reply::line("553 Not allowed"), true, false, 0},
                      LeakCase{"NothingListensOnThePortAndPortIsRefused",
                               Reply::line("229 Entering Extended Passive Mode (|||" +
                                           std::to_string(testsupport::freeLoopbackPort()) + "|)"),
                               Reply::retrieve("never"), false, false, 0},
                      LeakCase{"DownloadCancelled", Reply::epsv(),
                               Reply()
                                   .send("150 Opening\r\n")
                                   .dataSend(std::string(4 << 20, 'x'),
                                             {.chunk = 16384, .chunkDelay = 2ms})
                                   .send("226 Transfer complete\r\n"),
                               false, true, 6},
                      LeakCase{"UploadCancelled", Reply::epsv(),
                               Reply()
                                   .send("150 Ok to send data\r\n")
                                   .dataReceive({.chunk = 16384, .chunkDelay = 2ms})
                                   .send("226 Transfer complete\r\n"),
                               true, true, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Where neither mode works the transfer fails with the first mode's reason, the command is
// never sent, and the next file does not pay for both modes again.
TEST_F(PassiveTest, NeitherModeWorkingFailsOnceWithoutTheTransferCommand) {
  ScriptedFtpServer server;
  server.setDefault("EPSV", Reply::line("500 No EPSV"));
  server.setDefault("PASV", Reply::line("500 No PASV"));
  server.setDefault("PORT", Reply::line("500 No PORT"));
  Login(server);
  EXPECT_EQ(ftp().RetrieveFile("a", Path("a")), 0);
  EXPECT_EQ(ftp().m_szReply, "500 No PASV");
  EXPECT_EQ(ftp().RetrieveFile("b", Path("b")), 0);
  EXPECT_EQ(Verbs(server.lines()), (Lines{"TYPE", "SIZE", "EPSV", "PASV", "PORT", "SIZE", "PASV"}));
  EXPECT_EQ(ftp().m_nBusy, 0);
}

// A profile's explicit mode wins over the Preferences setting.
TEST_F(PassiveTest, ProfileChoiceWinsOverThePreferences) {
  struct Case {
    const char* key;
    int preference;
    DataMode mode;
  };
  for (const Case& c : {Case{"AUTO", 1, DataMode::Passive}, Case{"AUTO", 0, DataMode::Active},
                        Case{"", 0, DataMode::Active}, Case{"ACTIVE", 1, DataMode::Active},
                        Case{"PASSIVE", 0, DataMode::Passive}}) {
    ProgramSettings().bPassive = c.preference;
    ftp().UseDataMode(c.key, {});
    EXPECT_EQ(ftp().DataModeInForce(), c.mode) << c.key << " " << c.preference;
  }
}

// ---- Real servers ----------------------------------------------------------------------

struct RealCase {
  const char* name;
  ServerKind kind;
  bool passiveFirst;
  std::string vsftpdConfig;
  DataMode worked;
};

class RealModeTest : public ::testing::TestWithParam<RealCase>, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    const RealCase& c = GetParam();
    std::string why;
    bool missing = false;
    server_ = testsupport::startServer(c.kind, &why, &missing, c.vsftpdConfig);
    if (!server_) {
      if (missing) {
        testsupport::skipOrFail(why);
      } else {
        FAIL() << why;
      }
      return;
    }
    ProgramSettings().bPassive = c.passiveFirst ? 1 : 0;
  }
  void TearDown() override {
    if (session_ && server_) ftp().Quit();
    TearDownEnv();
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

// Connect, list, download and upload byte for byte, and the listing again after the upload:
// in the chosen mode where the server allows it, else in the one the fallback finds.
TEST_P(RealModeTest, ListsDownloadsAndUploads) {
  if (!server_) return;
  const RealCase& c = GetParam();
  testsupport::RealFtpServer& server = *server_;
  const std::string dir = server.uploadDir() == "/" ? "" : server.uploadDir().substr(1) + "/";
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  server.writeFile(dir + "down.bin", bytes);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(ftp().ConnectSequence(host, server.user(), server.password()), 0)
      << ftp().m_szLastError;
  ASSERT_EQ(ftp().ChangeDir(server.uploadDir()), 2) << ftp().m_szReply;
  ASSERT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2)
      << ftp().m_szReply;
  EXPECT_NE(enginetest::ReadBytes(dir_ / "listing").find("down.bin"), std::string::npos);
  ProgramSettings().cTransferMode = 'I';
  ASSERT_EQ(ftp().RetrieveFile("down.bin", (dir_ / "down.bin").string()), 2) << ftp().m_szReply;
  EXPECT_TRUE(enginetest::ReadBytes(dir_ / "down.bin") == bytes);
  enginetest::WriteBytes(dir_ / "up.bin", bytes.substr(1000));
  ASSERT_EQ(ftp().StoreFile((dir_ / "up.bin").string(), "up.bin"), 1) << ftp().m_szReply;
  EXPECT_TRUE(server.readFile(dir + "up.bin") == bytes.substr(1000));
  ASSERT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", (dir_ / "listing").string(), 'A'), 2)
      << ftp().m_szReply;
  EXPECT_NE(enginetest::ReadBytes(dir_ / "listing").find("up.bin"), std::string::npos);
  EXPECT_EQ(ftp().DataModeInForce(), c.worked);
  const bool fellBack = c.worked != (c.passiveFirst ? DataMode::Passive : DataMode::Active);
  EXPECT_EQ(host_.HasStatusContaining(0, "Mode Failed: Using"), fellBack);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RealModeTest,
    ::testing::Values(
        RealCase{"PyftpdlibPassive", ServerKind::Pyftpdlib, true, "", DataMode::Passive},
        RealCase{"PyftpdlibActive", ServerKind::Pyftpdlib, false, "", DataMode::Active},
        RealCase{"VsftpdPassive", ServerKind::Vsftpd, true, "", DataMode::Passive},
        RealCase{"VsftpdActive", ServerKind::Vsftpd, false, "", DataMode::Active},
        RealCase{"VsftpdWithoutPortFallsBackToPassive", ServerKind::Vsftpd, false,
                 "port_enable=NO\n", DataMode::Passive},
        RealCase{"VsftpdWithoutPasvFallsBackToActive", ServerKind::Vsftpd, true, "pasv_enable=NO\n",
                 DataMode::Active}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
