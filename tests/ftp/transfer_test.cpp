// Transfers against the scripted server: type handling, the abort sequence on the wire,
// downloads that must not replace the local file, data connections from strangers, broken
// reply sequences, the extension table, the prompt, appending uploads.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ftp/names.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::DataOptions;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOld = "old contents\n";

class TransferTest : public ::testing::Test, public enginetest::EngineEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }

  // The control connection of a logged-in session.
  SOCKET Login(ScriptedFtpServer& server) {
    SOCKET s = Open(server.port());
    ftp().m_bConnected = 1;
    ftp().m_strHost = "scripted";
    return s;
  }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  void WriteLocal(const std::string& name, const std::string& bytes) {
    enginetest::WriteBytes(dir_ / name, bytes);
  }
  std::string ReadLocal(const std::string& name) { return enginetest::ReadBytes(dir_ / name); }
  int Leftovers() { return enginetest::TempFilesIn(dir_); }

  // The lines the server received, without the PORT commands.
  static Lines WithoutPort(const Lines& lines) {
    Lines out;
    for (const auto& l : lines)
      if (l.rfind("PORT ", 0) != 0) out.push_back(l);
    return out;
  }
};

TEST_F(TransferTest, TypeIsSentOnlyWhenItChanges) {
  ScriptedFtpServer server;
  server.expect("LIST", Reply::retrieve("-rw-r--r-- 1 u g 5 Jan 1 00:00 a\r\n"));
  server.expect("RETR", Reply::retrieve("aaa"));
  server.expect("RETR", Reply::retrieve("bbb"));
  server.expect("RETR", Reply::retrieve("ccc"));
  SOCKET s = Login(server);
  EXPECT_EQ(ftp().RecvFile(s, "LIST", Path("listing"), 'A'), 2);
  ProgramSettings().cTransferMode = 'I';
  EXPECT_EQ(ftp().RetrieveFile("a", Path("a")), 2);
  EXPECT_EQ(ftp().RetrieveFile("b", Path("b")), 2);
  ProgramSettings().cTransferMode = 'L';
  EXPECT_EQ(ftp().RetrieveFile("c c", Path("c")), 2);
  EXPECT_EQ(WithoutPort(server.lines()),
            (Lines{"LIST", "TYPE I", "RETR a", "RETR b", "TYPE L 8", "RETR c c"}));
  EXPECT_EQ(server.lines()[0].rfind("PORT 127,0,0,1,", 0), 0u) << server.lines()[0];
  EXPECT_EQ(ReadLocal("a") + ReadLocal("b") + ReadLocal("c"), "aaabbbccc");
  EXPECT_EQ(ReadLocal("listing"), "-rw-r--r-- 1 u g 5 Jan 1 00:00 a\r\n");
  EXPECT_EQ(ProgramSettings().cTransferMode, 'L');
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_TRUE(host_.HasStatus(0, "Retrieving Directory on scripted"));
}

TEST_F(TransferTest, AbortMidDownloadSendsTheSequenceAndKeepsTheOldFile) {
  ScriptedFtpServer server;
  const std::size_t size = 4 << 20;
  server.expect("RETR", Reply()
                            .send("150 Opening BINARY mode data connection for big (" +
                                  std::to_string(size) + " bytes).\r\n")
                            .dataSend(std::string(size, 'x'), {.chunk = 16384, .chunkDelay = 2ms})
                            .send("226 Transfer complete\r\n"));
  Login(server);
  WriteLocal("big", kOld);
  // Cancel once, a few blocks in (the progress window's button).
  bool cancelled = false;
  host_.onPump = [&] {
    if (cancelled || host_.pumpAllCalls < 3) return;
    cancelled = true;
    ftp().m_bAbort = 1;
  };
  // The class of the last reply of the abort sequence (426, then 226 for ABOR).
  EXPECT_EQ(ftp().RetrieveFile("big", Path("big")), 2);
  host_.onPump = nullptr;
  EXPECT_EQ(ftp().m_bAbort, 1);
  EXPECT_EQ(ReadLocal("big"), kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_TRUE(host_.HasStatus(0, "Cleaning Up After Abort"));
  EXPECT_NE(server.raw().find("\xff\xf4\xff\xf2"
                              "ABOR\r\n"),
            std::string::npos);
  EXPECT_TRUE(server.sawUrgentData());
  EXPECT_EQ(server.abortCount(), 1);
  ASSERT_EQ(server.dataConnections().size(), 1u);
  EXPECT_LT(server.dataConnections()[0].sent, size);
  EXPECT_EQ(ftp().m_nBusy, 0);

  // The abort stays requested: the next retrieve ends before sending anything.
  const std::size_t before = server.lines().size();
  EXPECT_EQ(ftp().RetrieveFile("big", Path("big")), 6);
  EXPECT_EQ(server.lines().size(), before);
  EXPECT_EQ(ReadLocal("big"), kOld);
}

TEST_F(TransferTest, DataSocketReleasedByAHandlerIsClosedOnce) {
  ScriptedFtpServer server;
  server.expect("RETR",
                Reply::retrieve(std::string(4 << 20, 'r'), {.chunk = 16384, .chunkDelay = 1ms}));
  Login(server);
  WriteLocal("f", kOld);
  // A socket opened right after the release usually gets the same number; a second close
  // by the engine would take it away from its owner.
  int other = -1;
  host_.onPump = [&] {
    if (other >= 0 || host_.pumpAllCalls == 0) return;
    ftp().m_sockData = ftp().ReleaseSocket(ftp().m_sockData);
    other = ::socket(AF_INET, SOCK_STREAM, 0);
  };
  const int r = ftp().RetrieveFile("f", Path("f"));
  host_.onPump = nullptr;
  EXPECT_NE(r, 2);
  EXPECT_EQ(ReadLocal("f"), kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(ftp().m_sockData, plat::INVALID_SOCKET);
  EXPECT_NE(::fcntl(other, F_GETFD), -1);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  ::close(other);

  server.expect("STOR", Reply::store());
  WriteLocal("up", std::string(64 << 20, 'u'));
  host_.ClearRecords();
  other = -1;
  host_.onPump = [&] {
    if (other >= 0 || host_.progressRanges.empty()) return;
    ftp().m_sockData = ftp().ReleaseSocket(ftp().m_sockData);
    other = ::socket(AF_INET, SOCK_STREAM, 0);
  };
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  host_.onPump = nullptr;
  EXPECT_NE(::fcntl(other, F_GETFD), -1);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  ::close(other);
}

TEST_F(TransferTest, NamesWithLineBreaksAreNeverSent) {
  ScriptedFtpServer server;
  Login(server);
  WriteLocal("up", "x");
  const std::string evil = "a\r\nDELE victim";
  EXPECT_EQ(ftp().RetrieveFile(evil, Path("f")), 0);
  EXPECT_EQ(ftp().StoreFile(Path("up"), evil), 0);
  EXPECT_EQ(ftp().DeleteRemoteFile(evil), 0);
  EXPECT_EQ(ftp().RenameRemote(evil, "b"), 0);
  EXPECT_EQ(ftp().ChangeDir(evil), 0);
  EXPECT_TRUE(server.lines().empty());
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_TRUE(host_.HasStatus(0, "Name Contains A Line Break"));
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

struct DownloadCase {
  const char* name;
  std::string preliminary;  // reply to RETR; a 5yz one means no transfer
  std::string listedSize;   // Size text of the item being downloaded; empty: no file download
  std::string data;
  DataOptions options;
  std::string completion;
  int result;
  bool replaced;
};

class DownloadTest : public TransferTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, ReplacesTheLocalFileOnlyWhenComplete) {
  const DownloadCase& c = GetParam();
  ScriptedFtpServer server;
  if (c.preliminary[0] == '5')
    server.expect("RETR", Reply::line(c.preliminary));
  else
    server.expect("RETR", Reply()
                              .send(c.preliminary + "\r\n")
                              .dataSend(c.data, c.options)
                              .send(c.completion + "\r\n"));
  Login(server);
  WriteLocal("f", kOld);
  host_.fileDownload = !c.listedSize.empty();
  host_.downloadName = "f";
  host_.downloadSizeText = c.listedSize;
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result);
  EXPECT_EQ(ReadLocal("f"), c.replaced ? c.data : kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  // The control connection is still in step.
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

const std::string kBig(300000, 'b');

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadTest,
    ::testing::Values(
        DownloadCase{"Complete", "150 Opening (5 bytes)", "", "hello", {}, "226 Done", 2, true},
        DownloadCase{"ListedSizeMet", "150 Opening", "5", "hello", {}, "226 Done", 2, true},
        DownloadCase{"Empty", "150 Opening (0 bytes)", "", "", {}, "226 Done", 2, true},
        DownloadCase{
            "ShortOfAnnounced", "150 Opening (10 bytes)", "", "hello", {}, "226 Done", 5, false},
        DownloadCase{"ShortOfListed", "150 Opening", "10", "hello", {}, "226 Done", 5, false},
        DownloadCase{"Failed426MidWay",
                     "150 Opening",
                     "",
                     kBig,
                     {.chunk = 8192, .dropAfter = 100000},
                     "426 Connection closed; transfer aborted",
                     4,
                     false},
        DownloadCase{"ResetWithFalseSuccess",
                     "150 Opening",
                     "",
                     kBig,
                     {.chunk = 8192, .dropAfter = 100000, .reset = true},
                     "226 Done",
                     5,
                     false},
        DownloadCase{
            "CompletionRefused", "150 Opening", "", "hello", {}, "550 Disk error", 550, false},
        DownloadCase{"MissingFile", "550 No such file", "", "", {}, "", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, EmptyDownloadShowsNoRate) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve(""));
  Login(server);
  host_.fileDownload = true;
  host_.downloadName = "empty";
  host_.downloadSizeText = "0";
  EXPECT_EQ(ftp().RetrieveFile("empty", Path("empty")), 2);
  EXPECT_TRUE(fs::exists(Path("empty")));
  EXPECT_EQ(fs::file_size(Path("empty")), 0u);
  EXPECT_TRUE(host_.status[1].empty());
  EXPECT_TRUE(host_.HasStatus(0, "Downloading empty"));
}

TEST_F(TransferTest, DataConnectionFromAnotherAddressIsRefused) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve("the data", {.strangerFirst = true}));
  Login(server);
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 2);
  EXPECT_EQ(ReadLocal("f"), "the data");
  auto data = server.dataConnections();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].source, "127.0.0.2");
  EXPECT_TRUE(data[0].closedByClient);
  EXPECT_EQ(data[1].source, "127.0.0.1");
  EXPECT_TRUE(host_.HasStatus(0, "Refused Data Connection From 127.0.0.2"));
}

struct BrokenCase {
  const char* name;
  Reply reply;  // to RETR
  int result;
  bool replaced;
  std::string status;  // part of a text shown in pane 0
  bool inStep = true;  // the control connection still answers NOOP with its own reply
};

class BrokenSequenceTest : public TransferTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenSequenceTest, EndsWithinTheTimeLimit) {
  const BrokenCase& c = GetParam();
  ProgramSettings().nTimeLimit = 1;
  MakeSession();
  ScriptedFtpServer server;
  server.expect("RETR", c.reply);
  server.setDefault("NOOP", Reply::line("200 NOOP ok"));
  Login(server);
  WriteLocal("f", kOld);
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result);
  EXPECT_EQ(ReadLocal("f"), c.replaced ? "abc" : kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().m_sockListen, plat::INVALID_SOCKET);
  EXPECT_TRUE(host_.HasStatusContaining(0, c.status)) << host_.LastStatus(0);
  if (c.inStep) {
    EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
    EXPECT_EQ(ftp().m_szReply, "200 NOOP ok");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenSequenceTest,
    ::testing::Values(
        BrokenCase{"PreliminaryWithoutDataConnection",
                   Reply().send("150 Opening\r\n").dataSend("abc", {.neverConnect = true}).hang(),
                   0, false, "No Data Connection", false},
        BrokenCase{"RefusedWhileWaiting",
                   Reply().send("150 Opening\r\n425 Cannot open data connection\r\n"), 0, false,
                   "425 Cannot open data connection"},
        BrokenCase{"DataWithoutFinalReply", Reply().send("150 Opening\r\n").dataSend("abc").hang(),
                   5, false, "No Reply From scripted", false},
        BrokenCase{"CompletionBeforeData",
                   Reply().send("150 Opening\r\n226 Done\r\n").dataSend("abc"), 2, true,
                   "Retrieving"},
        BrokenCase{"StrayReplyBeforePreliminary",
                   Reply().send("200 Stray\r\n150 Opening\r\n").dataSend("abc").send("226 Ok\r\n"),
                   0, false, "200 Stray"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExtensionCase {
  const char* name;
  std::optional<std::string> table;  // contents of Extension.ftp; nullopt: no file
  std::string remoteName;
  char mode;
};

class ExtensionTest : public TransferTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionTest, LooksUpTheTypeOfAName) {
  const ExtensionCase& c = GetParam();
  if (c.table) WriteLocal("Extension.ftp", *c.table);
  EXPECT_EQ(ftp().LookupExtensionMode(GetExtensionOf(c.remoteName)), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionTest,
    ::testing::Values(ExtensionCase{"Listed", "A TXT\n", "readme.txt", 'A'},
                      ExtensionCase{"Substring", "A TXT\n", "a.txtold", 'A'},
                      ExtensionCase{"NameCaseIgnored", "A TXT\n", "READ.TxT", 'A'},
                      ExtensionCase{"NoDotIsUnk", "L UNK\n", "Makefile", 'L'},
                      ExtensionCase{"LeadingDotIsUnk", "L UNK\n", ".profile", 'L'},
                      ExtensionCase{"NotListed", "A TXT\n", "a.bin", 'I'},
                      ExtensionCase{"NoTable", std::nullopt, "readme.txt", 'I'},
                      ExtensionCase{"OtherLetterIsBinary", "X TXT\n", "a.txt", 'I'},
                      ExtensionCase{"CrLfLines", "A TXT\r\nL DAT\r\n", "x.dat", 'L'},
                      ExtensionCase{"BlankLineMatchesNothing", "\nA TXT\n", "a.txt", 'A'},
                      ExtensionCase{"FirstMatchWins", "I TAR\nA TAR.GZ\n", "a.tar.gz", 'I'},
                      ExtensionCase{"LastLineWithoutLineEnd", "A TXT", "a.txt", 'A'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, AutoDetectUsesTheTableAndRestoresTheSetting) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve("text"));
  server.expect("RETR", Reply::retrieve("bin"));
  Login(server);
  WriteLocal("Extension.ftp", "L TXT\n");
  ProgramSettings().cTransferMode = 'F';
  EXPECT_EQ(ftp().RetrieveFile("notes.txt", Path("n")), 2);
  EXPECT_EQ(ftp().RetrieveFile("a.bin", Path("b")), 2);
  EXPECT_EQ(WithoutPort(server.lines()),
            (Lines{"TYPE L 8", "RETR notes.txt", "TYPE I", "RETR a.bin"}));
  EXPECT_EQ(ProgramSettings().cTransferMode, 'F');
}

TEST_F(TransferTest, PromptCancelSendsNothing) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve("data"));
  Login(server);
  WriteLocal("up", "x");
  ProgramSettings().cTransferMode = 'P';
  EXPECT_EQ(ftp().RetrieveFile("a.bin", Path("a")), -1);
  ftp().m_bAppend = 1;
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  EXPECT_EQ(ftp().m_bAppend, 0);
  EXPECT_TRUE(server.lines().empty());
  EXPECT_FALSE(fs::exists(Path("a")));

  host_.transferModes.push_back('L');
  EXPECT_EQ(ftp().RetrieveFile("a.bin", Path("a")), 2);
  EXPECT_EQ(WithoutPort(server.lines()), (Lines{"TYPE L 8", "RETR a.bin"}));
  EXPECT_EQ(host_.transferModeFiles, (Lines{"a.bin", "up", "a.bin"}));
  EXPECT_EQ(ProgramSettings().cTransferMode, 'P');
}

TEST_F(TransferTest, AppendStartsAtTheRestartOffset) {
  ScriptedFtpServer server;
  server.setDefault("APPE", Reply::store());
  server.setDefault("STOR", Reply::store());
  Login(server);
  WriteLocal("up", "0123456789");
  struct Step {
    int append;
    long offset;
    std::string line;
    std::string received;
  };
  for (const Step& step : {Step{1, 10, "APPE r", ""}, Step{1, 4, "APPE r", "456789"},
                           Step{0, 4, "STOR r", "0123456789"}}) {
    SCOPED_TRACE(step.offset);
    ftp().m_bAppend = step.append;
    ftp().m_nRestartOffset = step.offset;
    EXPECT_EQ(ftp().StoreFile(Path("up"), "r"), 1);
    EXPECT_EQ(ftp().m_bAppend, 0);
    EXPECT_EQ(ftp().m_nRestartOffset, 0);
    EXPECT_EQ(WithoutPort(server.lines()).back(), step.line);
    ASSERT_FALSE(server.dataConnections().empty());
    EXPECT_EQ(server.dataConnections().back().received, step.received);
  }
  EXPECT_EQ(ftp().m_bListingStale, 1);
}

TEST_F(TransferTest, UploadTrimsTheLocalPathAndChecksTheCompletion) {
  ScriptedFtpServer server;
  server.expect("STOR", Reply::store());
  server.expect("STOR", Reply().send("150 Ok\r\n").dataReceive().send("552 Quota exceeded\r\n"));
  Login(server);
  WriteLocal("up", "payload");
  EXPECT_EQ(ftp().StoreFile(Path("up") + " \t\r\n", "r"), 1);
  EXPECT_EQ(server.dataConnections().back().received, "payload");
  EXPECT_EQ(host_.progressActivities.back(), "Sending " + Path("up") + " To r");
  EXPECT_TRUE(host_.HasStatus(0, "Upload: " + Path("up")));
  // The server could not keep the data: not a finished upload.
  EXPECT_EQ(ftp().StoreFile(Path("up"), "r"), 0);
  EXPECT_EQ(host_.LastStatus(0), "552 Quota exceeded");
  // A missing local file must not truncate the remote one.
  const std::size_t before = server.lines().size();
  EXPECT_EQ(ftp().StoreFile(Path("missing"), "r"), 0);
  EXPECT_EQ(server.lines().size(), before);
  EXPECT_TRUE(host_.HasStatus(0, "Unable To Open " + Path("missing")));
}

TEST_F(TransferTest, ProgressCountsBlocksOfTheSettings) {
  ScriptedFtpServer server;
  const std::string payload(300000, 'p');
  server.expect("RETR", Reply::retrieve(payload, {.chunk = 1000}));
  server.setDefault("STOR", Reply::store());
  Login(server);
  ProgramSettings().nRecvBytes = 65536;  // above the old 4096-byte buffer
  host_.fileDownload = true;
  host_.downloadName = "f";
  host_.downloadSizeText = std::to_string(payload.size());
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 2);
  EXPECT_EQ(ReadLocal("f"), payload);
  EXPECT_EQ(host_.progressRanges.back(), (std::pair<long, long>(0, 4)));
  EXPECT_EQ(host_.progressPositions.back(), 5);  // 300000 bytes are 5 blocks of 65536

  host_.ClearRecords();
  host_.fileDownload = false;
  ProgramSettings().nSendBytes = 512;
  WriteLocal("up", payload);
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1);
  EXPECT_EQ(server.dataConnections().back().received, payload);
  EXPECT_EQ(host_.progressRanges.back(), (std::pair<long, long>(0, 585)));
  EXPECT_EQ(host_.progressPositions.back(), 586);
}

TEST_F(TransferTest, DownloadKeepsTheModeOfTheFileItReplaces) {
  ScriptedFtpServer server;
  server.setDefault("RETR", Reply::retrieve("new"));
  Login(server);
  WriteLocal("private", kOld);
  fs::permissions(Path("private"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ftp().RetrieveFile("private", Path("private")), 2);
  EXPECT_EQ(ReadLocal("private"), "new");
  EXPECT_EQ(fs::status(Path("private")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ftp().RetrieveFile("fresh", Path("fresh")), 2);
  EXPECT_EQ(static_cast<mode_t>(fs::status(Path("fresh")).permissions() & fs::perms::all),
            0666 & ~mask);
}

TEST_F(TransferTest, AbsurdBlockSettingsStillTransfer) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve("down"));
  server.expect("STOR", Reply::store());
  Login(server);
  ProgramSettings().nRecvBytes = 2147483647;
  ProgramSettings().nSendBytes = -1;
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 2);
  EXPECT_EQ(ReadLocal("f"), "down");
  WriteLocal("up", "up data");
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1);
  EXPECT_EQ(server.dataConnections().back().received, "up data");
}

TEST_F(TransferTest, UploadAbortClosesTheDataConnection) {
  ScriptedFtpServer server;
  server.expect("STOR", Reply().send("150 Ok\r\n").dataReceive().send("426 Aborted\r\n"));
  Login(server);
  WriteLocal("up", std::string(64 << 20, 'u'));
  bool cancelled = false;
  host_.onPump = [&] {
    if (cancelled || host_.progressRanges.empty()) return;
    cancelled = true;
    ftp().m_bAbort = 1;
  };
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 6);  // cancelled, not failed
  host_.onPump = nullptr;
  ASSERT_EQ(server.dataConnections().size(), 1u);
  EXPECT_LT(server.dataConnections()[0].received.size(), 64u << 20);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

struct NameCase {
  std::string name;
  bool safe;
  std::string extension;
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, SafetyAndExtension) {
  EXPECT_EQ(IsSafeLocalName(GetParam().name), GetParam().safe);
  EXPECT_EQ(GetExtensionOf(GetParam().name), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(NameCase{"readme.txt", true, ".txt"}, NameCase{"a.tar.gz", true, ".tar.gz"},
                      NameCase{"Makefile", true, ".unk"}, NameCase{".profile", true, ".unk"},
                      NameCase{"A.TXT", true, ".TXT"}, NameCase{"", false, ".unk"},
                      NameCase{".", false, ".unk"}, NameCase{"..", false, ".unk"},
                      NameCase{"a/b", false, ".unk"}, NameCase{"..\\x.exe", false, ".unk"},
                      NameCase{"c:x", false, ".unk"},
                      NameCase{std::string("a\0b.txt", 7), false, ".txt"},
                      NameCase{"...", true, ".unk"}));

TEST_F(TransferTest, RetrieveWithoutLocalPathUsesThePrivateTempFolder) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve("temp data"));
  Login(server);
  EXPECT_EQ(ftp().RetrieveFile("../evil"), 0);
  EXPECT_EQ(ftp().RetrieveFile("a:b"), 0);
  EXPECT_TRUE(server.lines().empty());
  EXPECT_EQ(ftp().RetrieveFile("view me.txt"), 2);
  std::ifstream in(dir_ / "cache/ferrow/tmp/view me.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "temp data");
}

}  // namespace
