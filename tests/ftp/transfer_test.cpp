// Transfers against the scripted server: type handling, the abort sequence on the wire,
// downloads that must not replace the local file, data connections from strangers, broken
// reply sequences, the extension table, the prompt, appending uploads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "listing/names.h"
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

// Runs the engine's downloads, uploads and listings against a server whose replies are scripted
// per verb, then checks the command lines it received, the local folder and what the host object
// was shown. Tests queue replies, open a session with Login, call RetrieveFile or StoreFile, and
// often finish with a NOOP to prove that no stray reply is left on the control connection. Cancels
// and other events in mid-transfer are injected through the host's onPump hook. The constant here
// is the earlier content of a local target, which tells an untouched file from a replaced one.
const std::string kOld = "old contents\n";

// EngineEnv supplies dir_, host_, ftp() and the session; this class only ties its set-up and
// tear-down to GoogleTest and adds helpers. The parameterised fixtures further down derive from
// it, so a change here reaches them as well.
class TransferTest : public ::testing::Test, public enginetest::EngineEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }

  // The control connection of a logged-in session on a server that renames (an upload's
  // temporary file goes over the target) and knows no SIZE.
  SOCKET Login(ScriptedFtpServer& server) {
    // These are fallbacks: a reply queued with expect() is used first, even when it was queued
    // before Login ran. The rename tests depend on that, for example one queued 553 for the first
    // RNTO and this 250 for the second.
    server.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server.setDefault("RNTO", Reply::line("250 Renamed"));
    server.setDefault("DELE", Reply::line("250 Deleted"));
    SOCKET s = Open(server.port());
    // The session state is set by hand, as no USER or PASS exchange is scripted here. The host
    // name reappears in texts that tests look for, such as "No Reply From scripted".
    ftp().m_bConnected = 1;
    ftp().m_strHost = "scripted";
    return s;
  }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  void WriteLocal(const std::string& name, const std::string& bytes) {
    enginetest::WriteBytes(dir_ / name, bytes);
  }
  std::string ReadLocal(const std::string& name) { return enginetest::ReadBytes(dir_ / name); }
  // Counts temporary files beside the targets. Zero after a transfer means that the partial file
  // was either renamed into place or removed.
  int Leftovers() { return enginetest::TempFilesIn(dir_); }

  // Runs the upload and presses Cancel once, when its progress has begun; whether it did.
  bool CancelledWhileSending(const std::function<void()>& upload) {
    bool cancelled = false;
    // The hook waits for a progress range, which shows that sending has begun; a cancel before
    // that would exercise a different path. The flag makes it a single press, however many times
    // the pump runs afterwards.
    host_.onPump = [&] {
      if (cancelled || host_.progressRanges.empty()) return;
      cancelled = true;
      ftp().RequestAbort();
    };
    upload();
    // The hook captures a local by reference, so it must be cleared before this function returns,
    // or a later pump would write to a dead stack variable.
    host_.onPump = nullptr;
    return cancelled;
  }

  // The lines the server received, without the PORT commands.
  static Lines WithoutPort(const Lines& lines) {
    // PORT carries a port number that differs from run to run, so exact comparisons of the command
    // sequence have to leave it out.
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
  // A new connection is in type A already: the listing sends none.
  EXPECT_EQ(WithoutPort(server.lines()),
            (Lines{"LIST", "TYPE I", "SIZE a", "RETR a", "RETR b", "TYPE L 8", "RETR c c"}));
  EXPECT_EQ(server.lines()[0].rfind("PORT 127,0,0,1,", 0), 0u) << server.lines()[0];
  EXPECT_EQ(ReadLocal("a") + ReadLocal("b") + ReadLocal("c"), "aaabbbccc");
  EXPECT_EQ(ReadLocal("listing"), "-rw-r--r-- 1 u g 5 Jan 1 00:00 a\r\n");
  EXPECT_EQ(ProgramSettings().cTransferMode, 'L');
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_TRUE(host_.HasStatus(0, "Retrieving Directory on scripted"));
}

// Each connection starts in type A: none is sent before the first listing, and a binary
// transfer on the connection made again after a loss still sends TYPE I.
TEST_F(TransferTest, EachConnectionStartsInTypeA) {
  ScriptedFtpServer server;
  server.expect("LIST", Reply::retrieve("-rw-r--r-- 1 u g 3 Jan 1 00:00 a\r\n"));
  server.expect("RETR", Reply::retrieve("aaa"));
  server.expect("RETR", Reply().close());  // the session is lost here
  server.expect("RETR", Reply::retrieve("bbb"));
  ProgramSettings().cTransferMode = 'I';
  ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server.port()), "user", "pw"), 0)
      << ftp().m_szLastError;
  EXPECT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", Path("listing"), 'A'), 2);
  EXPECT_EQ(ftp().RetrieveFile("a", Path("a")), 2);
  EXPECT_NE(ftp().RetrieveFile("b", Path("b")), 2);
  ASSERT_EQ(ftp().m_bSessionLost, 1);
  ASSERT_EQ(ftp().Reconnect(), 0) << ftp().m_szLastError;
  EXPECT_EQ(ftp().RetrieveFile("b", Path("b")), 2);

  auto transfers = [](const Lines& lines) {
    Lines out;
    for (const auto& l : lines)
      if (l.rfind("TYPE", 0) == 0 || l.rfind("LIST", 0) == 0 || l.rfind("RETR", 0) == 0)
        out.push_back(l);
    return out;
  };
  EXPECT_EQ(transfers(server.lines(0)), (Lines{"LIST", "TYPE I", "RETR a", "RETR b"}));
  EXPECT_EQ(transfers(server.lines(1)), (Lines{"TYPE I", "RETR b"}));
  EXPECT_EQ(ReadLocal("b"), "bbb");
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
    ftp().RequestAbort();
  };
  // Aborted, whatever the server answers to ABOR (426, then 226 here).
  EXPECT_EQ(ftp().RetrieveFile("big", Path("big")), 6);
  host_.onPump = nullptr;
  EXPECT_TRUE(ftp().AbortRequested());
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

// Pump handlers may release the engine's data socket in mid-transfer. The engine must notice, fail
// the transfer and not close the old descriptor number again, in a download as well as in an
// upload.
TEST_F(TransferTest, DataSocketReleasedByAHandlerIsClosedOnce) {
  ScriptedFtpServer server;
  server.expect("RETR",
                Reply::retrieve(std::string(4 << 20, 'r'), {.chunk = 16384, .chunkDelay = 1ms}));
  Login(server);
  WriteLocal("f", kOld);
  // A socket opened right after the release usually gets the same number; a second close
  // by the engine would take it away from its owner.
  int other = -1;
  // Waiting for the first pump call counted by the host puts the release inside the transfer, and
  // the check on other makes it happen once. The new socket is opened at once because POSIX hands
  // out the lowest free descriptor.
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
  // F_GETFD fails on a closed descriptor. It also fails for -1, so this line proves both that the
  // hook ran and that the new socket survived.
  EXPECT_NE(::fcntl(other, F_GETFD), -1);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  ::close(other);

  server.expect("STOR", Reply::store());
  // 64 MiB is far more than socket buffers usually hold, so the upload is still sending when the
  // hook releases the socket.
  WriteLocal("up", std::string(64 << 20, 'u'));
  // Clears the records of the download, so that a progress range seen by the next hook can only
  // come from the upload.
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

// Sent as it is, this name would put two commands on the wire, the second being "DELE victim".
// Each entry point that takes a remote name has to refuse it before writing anything, and the NOOP
// comes last because it would itself show up in the server's lines.
TEST_F(TransferTest, NamesWithLineBreaksAreNeverSent) {
  ScriptedFtpServer server;
  Login(server);
  WriteLocal("up", "x");
  const std::string evil = "a\r\nDELE victim";
  EXPECT_EQ(ftp().RetrieveFile(evil, Path("f")), 0);
  EXPECT_EQ(ftp().StoreFile(Path("up"), evil), 0);
  EXPECT_EQ(ftp().DeleteRemoteFile(evil), 0);
  EXPECT_EQ(ftp().RenameRemote(evil, "b"), 0);
  EXPECT_EQ(ftp().ChangeDir(evil), 5);  // refused here: the connection is fine
  EXPECT_TRUE(server.lines().empty());
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_TRUE(host_.HasStatus(0, "Name Contains A Line Break"));
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

// One scripted download and its outcome. Text in the preliminary reply and the listed size are two
// separate sources for the expected length, and a row can use either or neither.
struct DownloadCase {
  const char* name;
  std::string preliminary;  // reply to RETR; a 5yz one means no transfer
  std::string listedSize;   // Size text of the item being downloaded; empty: no file download
  std::string data;
  DataOptions options;
  std::string completion;
  // RetrieveFile's return value: 2 for a whole file, 0 when RETR itself was refused, 4 or 5 for a
  // broken or short transfer, and the full code 550 when the completion reply is that error.
  int result;
  bool replaced;
};

class DownloadTest : public TransferTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, ReplacesTheLocalFileOnlyWhenComplete) {
  const DownloadCase& c = GetParam();
  ScriptedFtpServer server;
  // A refused RETR must not script any data, as no data connection belongs to it. Looking at the
  // first character requires that each row has a non-empty preliminary reply.
  if (c.preliminary[0] == '5')
    server.expect("RETR", Reply::line(c.preliminary));
  else
    server.expect("RETR", Reply()
                              .send(c.preliminary + "\r\n")
                              .dataSend(c.data, c.options)
                              .send(c.completion + "\r\n"));
  Login(server);
  WriteLocal("f", kOld);
  // The listed size counts only while the host reports a file download, so an empty text switches
  // the check off and leaves just the size announced in the 150 reply, if there is one.
  host_.fileDownload = !c.listedSize.empty();
  host_.downloadName = "f";
  host_.downloadSizeText = c.listedSize;
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result);
  // Compares whole contents, so a partly written target would fail in either direction: the result
  // is exactly the new data or exactly the old file.
  EXPECT_EQ(ReadLocal("f"), c.replaced ? c.data : kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  // The control connection is still in step.
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

// Three times the dropAfter limit of 100000 used below, so the connection is cut with two thirds
// of the data still missing.
const std::string kBig(300000, 'b');

// Length decides before the reply does: "hello" is 5 bytes, so an announced or listed 10 gives
// result 5 and keeps the old file even though the server says 226. A reset connection followed by
// 226 is likewise a failure. The reverse holds too: all bytes arriving does not help when the
// completion is 550.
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

// Zero bytes give no meaningful rate, so pane 1 must stay empty, yet the empty file is still
// created and the transfer counts as a success.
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

// One reply sequence that breaks the normal order of 150, data and 226, together with what the
// engine must make of it.
struct BrokenCase {
  const char* name;
  Reply reply;  // to RETR
  int result;
  bool replaced;
  std::string status;  // part of a text shown in pane 0
  // Rows whose script ends in hang() set this to false: that server stays silent, so a NOOP would
  // only run into the time limit again.
  bool inStep = true;  // the control connection still answers NOOP with its own reply
};

class BrokenSequenceTest : public TransferTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenSequenceTest, EndsWithinTheTimeLimit) {
  const BrokenCase& c = GetParam();
  // One second keeps the hanging rows short. It is set before MakeSession so that the session
  // under test starts out with it.
  ProgramSettings().nTimeLimit = 1;
  MakeSession();
  ScriptedFtpServer server;
  server.expect("RETR", c.reply);
  // The text is distinctive on purpose. A leftover "226 Done" would also give class 2, so only the
  // full text shows that the NOOP got its own reply.
  server.setDefault("NOOP", Reply::line("200 NOOP ok"));
  Login(server);
  WriteLocal("f", kOld);
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result);
  EXPECT_EQ(ReadLocal("f"), c.replaced ? "abc" : kOld);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  // The listener has to be closed even when nobody ever connected to it, as in the row without a
  // data connection.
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
        // A completion before the 150 answers an earlier command: the transfer's own follows.
        BrokenCase{"StrayReplyBeforePreliminary",
                   Reply().send("200 Stray\r\n150 Opening\r\n").dataSend("abc").send("226 Ok\r\n"),
                   2, true, "Retrieving"},
        BrokenCase{"StrayCompletionBeforePreliminary",
                   Reply()
                       .send("226 Late\r\n250 Later\r\n")
                       .delay(100ms)
                       .send("150 Opening\r\n")
                       .dataSend("abc")
                       .send("226 Ok\r\n"),
                   2, true, "Retrieving"},
        // Nothing follows the 2yz: it stays the answer, within the time limit.
        BrokenCase{"OnlyACompletion", Reply().send("226 Nothing to send\r\n"), 0, false,
                   "226 Nothing to send"}),
    [](const auto& info) { return std::string(info.param.name); });

// A late reply to an earlier command before the 150 is not the transfer's answer: listings,
// downloads and uploads go through with the control connection in step, and no temporary is
// left on the server.
TEST_F(TransferTest, AStrayCompletionBeforeTheOpeningIsNotTheAnswer) {
  ScriptedFtpServer server;
  const Reply stray = Reply().send("226 Late reply\r\n");
  const std::string listing = "-rw-r--r-- 1 u g 3 Jan 1 00:00 a\r\n";
  server.expect("LIST", Reply(stray).append(Reply::retrieve(listing)));
  server.expect("MLSD", Reply(stray).append(Reply::retrieve("type=file;size=3; a\r\n")));
  server.expect("RETR", Reply(stray).append(Reply::retrieve("abc")));
  server.expect("STOR", Reply(stray).append(Reply::store()));
  server.setDefault("NOOP", Reply::line("200 NOOP ok"));
  SOCKET s = Login(server);
  EXPECT_EQ(ftp().RecvFile(s, "LIST", Path("listing"), 'A'), 2) << ftp().m_szReply;
  EXPECT_EQ(ReadLocal("listing"), listing);
  EXPECT_EQ(ftp().RecvFile(s, "MLSD", Path("mlsd"), 'A'), 2) << ftp().m_szReply;
  ProgramSettings().cTransferMode = 'I';
  EXPECT_EQ(ftp().RetrieveFile("a", Path("a")), 2) << ftp().m_szReply;
  EXPECT_EQ(ReadLocal("a"), "abc");
  WriteLocal("up", "upload");
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1) << ftp().m_szReply;
  EXPECT_EQ(server.lastUpload(), "upload");
  for (const std::string& line : server.lines()) EXPECT_NE(line.rfind("DELE", 0), 0u) << line;
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_EQ(ftp().m_szReply, "200 NOOP ok");
  EXPECT_EQ(Leftovers(), 0);
}

// A completion that comes without its data connection is no cause: the missing connection is.
TEST_F(TransferTest, ACompletionWithoutItsDataIsNeverTheCause) {
  ProgramSettings().nTimeLimit = 1;
  MakeSession();
  ScriptedFtpServer server;
  server.expect("RETR", Reply().send("150 Opening\r\n226 Transfer complete.\r\n"));
  server.expect("STOR", Reply().send("150 Opening\r\n226 Transfer complete.\r\n"));
  Login(server);
  WriteLocal("up", "data");
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const unsigned long shown = ftp().ActivityTextCount();
    const int r = upload ? ftp().StoreFile(Path("up"), "up") : ftp().RetrieveFile("f", Path("f"));
    EXPECT_NE(r, upload ? 1 : 2);
    const std::string why = ftp().FailureTextSince(shown);
    EXPECT_EQ(why.rfind("No Data Connection", 0), 0u) << why;
    EXPECT_NE(ftp().m_szReply, "226 Transfer complete.");
  }
}

// One lookup in the table that maps extensions to transfer types: the file's contents, a remote
// name and the expected type letter.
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

// A line is a type letter, a space and a text looked for inside the extension, ignoring case.
// ".txtold" therefore matches TXT, and "a.tar.gz" stops at the earlier TAR line and gets 'I', not
// the 'A' of TAR.GZ. A blank line has to be skipped, since an empty text is contained in every
// extension. An unknown letter or no match means binary.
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

// Setting 'F' picks the type per file: notes.txt finds "L TXT" and is sent as "TYPE L 8", while
// a.bin is not listed and falls back to "TYPE I". The setting must read 'F' again afterwards, or
// the next file would keep the type of this one.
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
            (Lines{"TYPE L 8", "SIZE notes.txt", "RETR notes.txt", "TYPE I", "RETR a.bin"}));
  EXPECT_EQ(ProgramSettings().cTransferMode, 'F');
}

// With no answer queued the host's prompt counts as cancelled. A cancelled download returns -1 and
// a cancelled upload 0, and both clear the reply text so that an old reply is not shown as the
// cause.
TEST_F(TransferTest, PromptCancelSendsNothing) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply::retrieve("data"));
  Login(server);
  WriteLocal("up", "x");
  ProgramSettings().cTransferMode = 'P';
  EXPECT_EQ(ftp().RetrieveFile("a.bin", Path("a")), -1);
  // Skipped quietly: no earlier reply (the greeting here) stands as the reason.
  EXPECT_EQ(ftp().m_szReply, "");
  ftp().m_bAppend = 1;
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  EXPECT_EQ(ftp().m_szReply, "");
  // The append request applies to one upload only and must be dropped on a cancel too, or the next
  // upload would append by surprise.
  EXPECT_EQ(ftp().m_bAppend, 0);
  EXPECT_TRUE(server.lines().empty());
  EXPECT_FALSE(fs::exists(Path("a")));

  host_.transferModes.push_back('L');
  EXPECT_EQ(ftp().RetrieveFile("a.bin", Path("a")), 2);
  EXPECT_EQ(WithoutPort(server.lines()), (Lines{"TYPE L 8", "SIZE a.bin", "RETR a.bin"}));
  // One prompt per transfer, including the two cancelled ones. The RETR reply queued at the start
  // is used only by the third call, as nothing was sent before it.
  EXPECT_EQ(host_.transferModeFiles, (Lines{"a.bin", "up", "a.bin"}));
  EXPECT_EQ(ProgramSettings().cTransferMode, 'P');
}

// The local file has 10 bytes. Offset 10 sends nothing but still counts as a success, offset 4
// sends "456789", and without append the offset is ignored and all 10 bytes go out.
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
  // The last step ends in RNTO rather than STOR because an ordinary upload goes through a
  // temporary name, while an append has to write to the target itself.
  for (const Step& step : {Step{1, 10, "APPE r", ""}, Step{1, 4, "APPE r", "456789"},
                           Step{0, 4, "RNTO r", "0123456789"}}) {
    SCOPED_TRACE(step.offset);
    ftp().m_bAppend = step.append;
    ftp().m_nRestartOffset = step.offset;
    EXPECT_EQ(ftp().StoreFile(Path("up"), "r"), 1);
    // Both fields are inputs for a single StoreFile call, which resets them, so a caller must set
    // them again before each append.
    EXPECT_EQ(ftp().m_bAppend, 0);
    EXPECT_EQ(ftp().m_nRestartOffset, 0);
    EXPECT_EQ(WithoutPort(server.lines()).back(), step.line);
    ASSERT_FALSE(server.dataConnections().empty());
    EXPECT_EQ(server.dataConnections().back().received, step.received);
  }
  EXPECT_EQ(ftp().m_bListingStale, 1);
}

TEST_F(TransferTest, UploadKeepsEveryByteOfTheLocalPathAndChecksTheCompletion) {
  ScriptedFtpServer server;
  server.expect("STOR", Reply::store());
  server.expect("STOR", Reply().send("150 Ok\r\n").dataReceive().send("552 Quota exceeded\r\n"));
  Login(server);
  WriteLocal("up", "payload");
  WriteLocal("up \t", "another file");
  EXPECT_EQ(ftp().StoreFile(Path("up \t"), "r"), 1);
  EXPECT_EQ(server.dataConnections().back().received, "another file");
  // The server could not keep the data: not a finished upload.
  EXPECT_EQ(ftp().StoreFile(Path("up"), "r"), 0);
  EXPECT_EQ(host_.LastStatus(0), "552 Quota exceeded");
  server.expect("STOR", Reply::store());
  EXPECT_EQ(ftp().StoreFile(Path("up"), "r"), 1);
  EXPECT_EQ(server.dataConnections().back().received, "payload");
  EXPECT_EQ(host_.progressActivities.back(), "Sending " + Path("up") + " To r");
  EXPECT_TRUE(host_.HasStatus(0, "Upload: " + Path("up")));
  // A missing local file must not truncate the remote one.
  const std::size_t before = server.lines().size();
  EXPECT_EQ(ftp().StoreFile(Path("missing"), "r"), 0);
  EXPECT_EQ(server.lines().size(), before);
  EXPECT_TRUE(host_.HasStatus(0, "Unable To Open " + Path("missing")));
}

// Progress is counted in blocks of the configured size, not in socket reads: the server sends 300
// pieces of 1000 bytes, yet the bar ends at 5.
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
  // The upper bound is the whole-number quotient, 300000 / 65536 = 4, while the position also
  // counts the last partial block of 37856 bytes and so ends one above it. The upload below
  // follows the same rule with 512-byte blocks: 585 full ones and a rest of 480 bytes give 585 and
  // 586.
  EXPECT_EQ(host_.progressRanges.back(), (std::pair<long, long>(0, 4)));
  EXPECT_EQ(host_.progressPositions.back(), 5);  // 300000 bytes are 5 blocks of 65536

  // Clears the records so that the last range and position read below come from the upload and not
  // from the download before it.
  host_.ClearRecords();
  host_.fileDownload = false;
  ProgramSettings().nSendBytes = 512;
  WriteLocal("up", payload);
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1);
  EXPECT_EQ(server.dataConnections().back().received, payload);
  EXPECT_EQ(host_.progressRanges.back(), (std::pair<long, long>(0, 585)));
  EXPECT_EQ(host_.progressPositions.back(), 586);
}

// A download writes a new file and puts it in place of the old one, so the old permissions have to
// be carried over. Otherwise a file readable only by its owner could become readable by others
// after a refresh.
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
  // The umask can be read only by setting it, hence the set and immediate restore. A file that did
  // not exist before gets the usual 0666 less this mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ftp().RetrieveFile("fresh", Path("fresh")), 2);
  EXPECT_EQ(static_cast<mode_t>(fs::status(Path("fresh")).permissions() & fs::perms::all),
            0666 & ~mask);
}

// Block sizes come from the settings and may be negative or close to the integer limit. Used as
// they stand for a buffer they could not work, so both directions have to complete with such
// values and deliver the right bytes.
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

// Cancels an upload that the server answers with 426. Fewer than 64 MiB received shows that
// sending stopped early, and the NOOP shows that the 426 was read and not left over for the next
// command.
TEST_F(TransferTest, UploadAbortClosesTheDataConnection) {
  ScriptedFtpServer server;
  server.expect("STOR", Reply().send("150 Ok\r\n").dataReceive().send("426 Aborted\r\n"));
  Login(server);
  WriteLocal("up", std::string(64 << 20, 'u'));
  const bool cancelled = CancelledWhileSending(
      [&] { EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 6); });  // cancelled, not failed
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(server.dataConnections().size(), 1u);
  EXPECT_LT(server.dataConnections()[0].received.size(), 64u << 20);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

// One file name with two independent verdicts: whether it may be used as a local name, and which
// extension the type lookup sees.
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

// The extension starts at the first dot, so "a.tar.gz" gives ".tar.gz"; a name without a dot, or
// with one as its first character, gives ".unk". Empty names, ".", "..", slashes, backslashes,
// colons and NUL bytes are unsafe, but "..." is an ordinary name. The NUL row passes its length of
// 7, as the string would otherwise end after "a".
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

// Without a local path the remote name becomes the local file name, so it has to pass as one.
// "../evil" and "a:b" fail before any command is sent, while a name with a space is kept as it is.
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

// The lines the server received with one of the verbs, in order.
Lines WithVerbs(const Lines& lines, std::initializer_list<std::string> verbs) {
  // A line matches when the verb is followed by a space or stands alone, so "LIST" without an
  // argument is found and a longer word that merely starts with the verb is not.
  Lines out;
  for (const auto& l : lines)
    for (const auto& v : verbs)
      if (l.rfind(v + " ", 0) == 0 || l == v) out.push_back(l);
  return out;
}

// The temporary name an upload used: its STOR line's argument.
std::string TempOf(const Lines& lines) {
  // The suffix check skips a STOR that goes straight to the target. An empty result means that no
  // temporary was used, which callers test before they rely on it.
  for (const auto& l : lines)
    if (l.rfind("STOR ", 0) == 0 && l.ends_with(".ferrow-part")) return l.substr(5);
  return {};
}

struct PortCase {
  const char* name;
  std::string reply;  // to PORT
};

class PortRefusedTest : public TransferTest, public ::testing::WithParamInterface<PortCase> {};

// A refused PORT means no data connection: no transfer command goes out (a STOR would empty
// the remote copy on some servers), the refusal is what is shown, and nothing changes.
TEST_P(PortRefusedTest, NoTransferCommandIsSent) {
  ScriptedFtpServer server;
  server.setDefault("PORT", Reply::line(GetParam().reply));
  Login(server);
  WriteLocal("f", kOld);
  WriteLocal("up", "new data");
  ProgramSettings().cTransferMode = 'I';
  const int before = Leftovers();
  EXPECT_EQ(ftp().RecvFile(ftp().m_sockCtrl, "LIST", Path("listing"), 'A'), 0);
  EXPECT_EQ(ftp().m_szReply, GetParam().reply);
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 0);
  EXPECT_EQ(ftp().m_szReply, GetParam().reply);
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  EXPECT_EQ(ftp().m_szReply, GetParam().reply);
  ftp().m_bAppend = 1;
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  EXPECT_EQ(host_.LastStatus(0), GetParam().reply);
  EXPECT_TRUE(WithVerbs(server.lines(), {"LIST", "RETR", "STOR", "APPE", "RNTO", "DELE"}).empty())
      << ::testing::PrintToString(server.lines());
  EXPECT_TRUE(server.dataConnections().empty());
  EXPECT_EQ(ReadLocal("f"), kOld);
  EXPECT_FALSE(fs::exists(Path("listing")));
  EXPECT_EQ(Leftovers(), before);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PortRefusedTest,
    ::testing::Values(PortCase{"Illegal", "500 Illegal PORT command."},
                      PortCase{"Syntax", "501 Rejected data connection to foreign address"},
                      PortCase{"Busy", "425 Can't build data connection"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, DataListenerIsBoundToTheControlConnectionsAddress) {
  ScriptedFtpServer server;
  SOCKET ctrl = Login(server);
  SOCKET listener = ftp().OpenDataListener(ctrl);
  ASSERT_NE(listener, plat::INVALID_SOCKET);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  // The address and port announced to the server must be those of the socket that is really
  // listening, or the data connection would go elsewhere.
  EXPECT_EQ(server.portAddress(), std::string(text) + ":" + std::to_string(ntohs(bound.sin_port)));
  ::close(listener);
}

// An upload goes to a temporary name beside the target and is renamed over it once the server
// kept it whole; on a failure the temporary goes and the old copy stays.
TEST_F(TransferTest, UploadGoesBesideTheTargetAndIsRenamedOverIt) {
  ScriptedFtpServer server;
  server.setDefault("STOR", Reply::store());
  server.setDefault("SIZE", Reply::line("213 7"));
  Login(server);
  WriteLocal("up", "payload");
  EXPECT_EQ(ftp().StoreFile(Path("up"), "backup/C/up.txt"), 1) << ftp().m_szReply;
  const Lines lines = WithoutPort(server.lines());
  const std::string temp = TempOf(lines);
  ASSERT_EQ(temp.rfind("backup/C/.up.txt.", 0), 0u) << temp;
  // The first upload of a connection asks whether the server renames, on the target.
  EXPECT_EQ(lines, (Lines{"RNFR backup/C/up.txt", "TYPE I", "STOR " + temp, "SIZE " + temp,
                          "RNFR " + temp, "RNTO backup/C/up.txt"}));
  EXPECT_EQ(server.dataConnections().back().received, "payload");
  EXPECT_EQ(ftp().m_bListingStale, 1);

  // Every upload of one file uses the same temporary name: the next takes over what a killed
  // one left.
  const std::size_t seen = server.lines().size();
  EXPECT_EQ(ftp().StoreFile(Path("up"), "backup/C/up.txt"), 1);
  const Lines all = server.lines();
  const Lines second = WithoutPort(Lines(all.begin() + static_cast<long>(seen), all.end()));
  EXPECT_EQ(second,
            (Lines{"STOR " + temp, "SIZE " + temp, "RNFR " + temp, "RNTO backup/C/up.txt"}));
}

// One way for an upload to fail, with the clean-up commands and the text that must follow.
struct FailedStoreCase {
  const char* name;
  Reply reply;        // to the STOR of the temporary name
  Lines after;        // the verbs after the STOR, temporary names as "T"
  std::string shown;  // the start of the text shown
  std::vector<std::pair<std::string, std::string>> replies = {};  // verb, reply; in order
};

class FailedStoreTest : public TransferTest,
                        public ::testing::WithParamInterface<FailedStoreCase> {};

// A failed upload says its own cause and deletes its temporary, unless the temporary is the
// only copy left (the old one deleted for a rename that then failed).
TEST_P(FailedStoreTest, SaysWhyAndKeepsOneWholeCopy) {
  ScriptedFtpServer server;
  server.expect("STOR", GetParam().reply);
  for (const auto& [verb, reply] : GetParam().replies) server.expect(verb, Reply::line(reply));
  Login(server);
  WriteLocal("up", std::string(16 << 20, 'u'));
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  Lines lines = WithVerbs(server.lines(), {"STOR", "RNFR", "RNTO", "DELE"});
  const std::string temp = TempOf(lines);
  ASSERT_FALSE(temp.empty()) << ::testing::PrintToString(lines);
  for (std::string& l : lines)
    if (l.ends_with(".ferrow-part")) l = l.substr(0, l.find(' ')) + " T";
  // After the rename probe on the target and the STOR of the temporary.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "RNFR up");
  EXPECT_EQ(lines[1], "STOR T");
  EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), GetParam().after);
  const std::string& shown = GetParam().shown;
  EXPECT_EQ(ftp().m_szReply.substr(0, shown.size()), shown) << ftp().m_szReply;
  EXPECT_EQ(host_.LastStatus(0).substr(0, shown.size()), shown) << host_.LastStatus(0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedStoreTest,
    ::testing::Values(
        // Refused before any data: the temporary without its dot, then the target are tried.
        FailedStoreCase{"Refused",
                        Reply::line("553 Not allowed"),
                        {"STOR T", "STOR up"},
                        "553 Not allowed",
                        {{"STOR", "553 Not allowed"}, {"STOR", "553 Not allowed"}}},
        FailedStoreCase{"Quota",
                        Reply().send("150 Ok\r\n").dataReceive().send("552 Quota exceeded\r\n"),
                        {"DELE T"},
                        "552 Quota exceeded"},
        FailedStoreCase{"CutWithFalseSuccess",
                        Reply()
                            .send("150 Ok\r\n")
                            .dataReceive({.dropAfter = 100000, .reset = true})
                            .send("226 Transfer complete\r\n"),
                        {"DELE T"},
                        "Transfer Failed: "},
        FailedStoreCase{"RenameBusy",
                        Reply::store(),
                        {"RNFR T", "DELE T"},
                        "Unable To Replace ",
                        {{"RNFR", "450 Busy, try later"}}},
        // Neither SIZE nor a listing tells where the data is: the old copy is never deleted.
        FailedStoreCase{"RenameRefusedWhereNothingCanBeLookedAt",
                        Reply::store(),
                        {"RNFR T", "RNTO up", "DELE T"},
                        "Unable To Replace ",
                        {{"RNTO", "553 File exists"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancel while sending: whatever the server says of the cut data (226 here), the upload is not
// a success, the temporary is deleted and the remote file stays as it was.
TEST_F(TransferTest, CancelledUploadIsNeitherSuccessNorShownAsOne) {
  ScriptedFtpServer server;
  server.expect("STOR", Reply::store());
  Login(server);
  WriteLocal("up", std::string(64 << 20, 'u'));
  const bool cancelled =
      CancelledWhileSending([&] { EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 6); });
  ASSERT_TRUE(cancelled);
  const Lines lines = WithVerbs(server.lines(), {"STOR", "RNFR", "RNTO", "DELE"});
  const std::string temp = TempOf(lines);
  EXPECT_EQ(lines, (Lines{"RNFR up", "STOR " + temp, "DELE " + temp}));
  EXPECT_NE(ftp().m_szReply.substr(0, 1), "2");
  EXPECT_NE(host_.LastStatus(0).substr(0, 1), "2");
  EXPECT_TRUE(host_.HasStatusContaining(0, "Upload Cancelled")) << host_.LastStatus(0);
  EXPECT_TRUE(ftp().AbortRequested()) << "the cancel stays for the rest of the operation";
  EXPECT_EQ(ftp().m_nBusy, 0);
}

// The reply cases of the rename: a server that will not rename over an existing file gets the
// old copy moved aside until the new one is in place; one that renames nothing gets in-place
// uploads from then on, said once.
struct RenameCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> replies;  // verb, reply; in order
  Lines lines;           // the file commands of the first upload
  bool inPlaceNextTime;  // the next upload goes straight to the target
};

class RenameTest : public TransferTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, StoresTheFileAndKeepsTheOldCopyWhileItCan) {
  const RenameCase& c = GetParam();
  ScriptedFtpServer server;
  server.setDefault("STOR", Reply::store());
  server.setDefault("SIZE", Reply::line("213 7"));
  for (const auto& [verb, reply] : c.replies) server.expect(verb, Reply::line(reply));
  Login(server);
  WriteLocal("up", "payload");
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1) << ftp().m_szReply;
  Lines lines = WithVerbs(server.lines(), {"STOR", "RNFR", "RNTO", "DELE"});
  // T: the temporary; A: the name the old copy waits under.
  for (std::string& l : lines)
    if (l.ends_with(".ferrow-part"))
      l = l.substr(0, l.find(' ')) + " T";
    else if (l.ends_with(".ferrow-old"))
      l = l.substr(0, l.find(' ')) + " A";
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(server.dataConnections().back().received, "payload");
  EXPECT_EQ(server.dataConnections().size(), 1u) << "one transfer";

  const std::size_t seen = server.lines().size();
  const std::size_t boxes = host_.messageBoxes.size();
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1);
  const Lines all = server.lines();
  const Lines next = WithVerbs(Lines(all.begin() + static_cast<long>(seen), all.end()), {"STOR"});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0] == "STOR up", c.inPlaceNextTime) << next[0];
  EXPECT_EQ(host_.messageBoxes.size(), boxes) << "said once per session";
  if (c.inPlaceNextTime) {
    ASSERT_EQ(boxes, 1u);
    EXPECT_NE(host_.messageBoxes[0].find("In Place"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Renames, RenameTest,
    ::testing::Values(
        RenameCase{"OverTheOldCopy", {}, {"RNFR up", "STOR T", "RNFR T", "RNTO up"}, false},
        RenameCase{"NotOverAnExistingFile",
                   {{"RNTO", "553 File exists"}},
                   {"RNFR up", "STOR T", "RNFR T", "RNTO up", "DELE A", "RNFR up", "RNTO A",
                    "RNFR T", "RNTO up", "DELE A"},
                   false},
        RenameCase{
            "RnfrUnknown",
            {{"RNFR", "502 Command not implemented"}, {"RNFR", "502 Command not implemented"}},
            {"RNFR up", "STOR up"},
            true},
        // No old copy to keep: in place, and renames are known to work once it is there.
        RenameCase{"FirstUploadOfAFile",
                   {{"RNFR", "550 No such file"}, {"SIZE", "550 No such file"}},
                   {"RNFR up", "STOR up", "RNFR up"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// One kind of local source and the exact text that must be shown for it.
struct SourceCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // makes the local source at the path
  std::string shownAfterPath;                 // the text shown: prefix + path + this
  std::string shownPrefix;
};

class UploadSourceTest : public TransferTest, public ::testing::WithParamInterface<SourceCase> {};

// Only a regular file is uploaded: anything else fails before any command goes out (a FIFO
// must not block, a folder must not empty the remote copy), with its cause, never with the
// reply of an earlier command.
TEST_P(UploadSourceTest, AnythingButARegularFileFailsBeforeAnyCommand) {
  ScriptedFtpServer server;
  // This successful download leaves a positive reply behind. Without it, a failure that wrongly
  // showed the reply of an earlier command could go unnoticed.
  server.expect("RETR", Reply::retrieve("x"));
  Login(server);
  ASSERT_EQ(ftp().RetrieveFile("f", Path("f")), 2);
  const std::size_t before = server.lines().size();
  GetParam().make(dir_ / "source");
  const std::string shown = GetParam().shownPrefix + Path("source") + GetParam().shownAfterPath;
  // Both ways of uploading are tried, because an append opens the same local file but sends other
  // commands.
  for (int append : {0, 1}) {
    ftp().m_bAppend = append;
    EXPECT_EQ(ftp().StoreFile(Path("source"), "up"), 0);
    EXPECT_EQ(ftp().m_szReply, shown);
    EXPECT_EQ(host_.LastStatus(0), shown);
  }
  EXPECT_EQ(server.lines().size(), before) << ::testing::PrintToString(server.lines());
}

// A source that cannot be opened is shown as "Unable To Open" and its path, while one that exists
// but is a folder or a FIFO is shown as the path and "Is Not A File".
INSTANTIATE_TEST_SUITE_P(
    Sources, UploadSourceTest,
    ::testing::Values(SourceCase{"Missing", [](const fs::path&) {}, "", "Unable To Open "},
                      SourceCase{"Folder", [](const fs::path& p) { fs::create_directory(p); },
                                 " Is Not A File", ""},
                      SourceCase{"Fifo",
                                 [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                                 " Is Not A File", ""},
                      SourceCase{"Unreadable",
                                 [](const fs::path& p) {
                                   enginetest::WriteBytes(p, "secret");
                                   fs::permissions(p, fs::perms::none);
                                   // Root reads it anyway: make it a link into nowhere instead.
                                   if (::access(p.c_str(), R_OK) == 0) {
                                     fs::remove(p);
                                     fs::create_symlink(p.string() + ".gone", p);
                                   }
                                 },
                                 "", "Unable To Open "}),
    [](const auto& info) { return std::string(info.param.name); });

// A download takes only the permission bits of the regular file it replaces: never setuid,
// setgid or sticky, and never the mode of a file a link at the name points to (the link itself
// is replaced).
TEST_F(TransferTest, DownloadTakesOnlyPermissionBitsOfARegularFile) {
  ScriptedFtpServer server;
  server.setDefault("RETR", Reply::retrieve("new bytes"));
  Login(server);
  const mode_t mask = ::umask(0);
  ::umask(mask);

  WriteLocal("tool", kOld);
  // 06755 is setuid and setgid on top of 0755, and only the 0755 may reach the new file. The mode
  // is set after the contents are written, since a write can clear the special bits.
  ASSERT_EQ(::chmod(Path("tool").c_str(), 06755), 0);
  EXPECT_EQ(ftp().RetrieveFile("tool", Path("tool")), 2);
  struct stat st {};
  ASSERT_EQ(::lstat(Path("tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadLocal("tool"), "new bytes");

  WriteLocal("setuid-target", kOld);
  ASSERT_EQ(::chmod(Path("setuid-target").c_str(), 04755), 0);
  fs::create_symlink(Path("setuid-target"), Path("link"));
  EXPECT_EQ(ftp().RetrieveFile("link", Path("link")), 2);
  // lstat looks at the name itself; stat would follow a surviving link and hide that it had not
  // been replaced.
  ASSERT_EQ(::lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced, not written through";
  // The name was a link and not a regular file, so the new file gets default permissions and not
  // the 04755 of the link's target, which has to keep its contents and its mode.
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(ReadLocal("setuid-target"), kOld);
  ASSERT_EQ(::lstat(Path("setuid-target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

// A target whose path is just inside the length limit can be written: the temporary name
// beside it must fit too. Long and short last names.
TEST_F(TransferTest, DownloadToAPathNearTheLengthLimit) {
  ScriptedFtpServer server;
  server.setDefault("RETR", Reply::retrieve("deep"));
  Login(server);
  // The first letter of each name goes into its folder's name, so the three rounds do not share a
  // directory tree.
  for (const std::string& name : {std::string(40, 'n'), std::string("ab"), std::string("f.txt")}) {
    SCOPED_TRACE(name);
    std::string folder = dir_.string() + "/" + name.substr(0, 1) + "deep";
    // Folders of up to 200 bytes until the path of the file is 4090 bytes long.
    constexpr std::size_t kLength = 4090;
    // Each part stays at 200 bytes, below the usual limit of 255 for one name. With the name "ab"
    // and a folder path of 4000 bytes the last part is 4090 - 4000 - 2 - 2 = 86, which makes the
    // folder 4087 and the whole path 4090 bytes. The condition keeps the subtraction from going
    // below zero.
    while (folder.size() + 1 + name.size() < kLength) {
      const std::size_t part =
          std::min<std::size_t>(200, kLength - folder.size() - 2 - name.size());
      folder += "/" + std::string(std::max<std::size_t>(part, 1), 'd');
    }
    const std::string target = folder + "/" + name;
    // One byte over is possible: when the remaining part works out as 0 it is raised to 1, as a
    // folder name cannot be empty. Linux allows 4095 bytes in a path, so the target still fits.
    ASSERT_LE(target.size(), kLength + 1);
    ASSERT_TRUE(fs::create_directories(folder));
    enginetest::WriteBytes(target, kOld);
    EXPECT_EQ(ftp().RetrieveFile(name, target), 2) << host_.LastStatus(0);
    EXPECT_EQ(enginetest::ReadBytes(target), "deep");
    EXPECT_EQ(enginetest::TempFilesIn(folder), 0);
    // The target must be the only entry, which also catches a leftover that the temporary file
    // count does not recognise.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// One setting before the transfer, what the prompt and the user do to it, and the setting that
// must remain afterwards.
struct ModeCase {
  const char* name;
  char mode;                    // cTransferMode before the transfer
  std::optional<char> asked;    // answer of the prompt
  std::optional<char> changed;  // what the user sets while the file moves
  char after;
};

class ModeChangeTest : public TransferTest, public ::testing::WithParamInterface<ModeCase> {};

// A type change made while a transfer runs stays; only the prompt's own choice is put back.
TEST_P(ModeChangeTest, UsersChangeDuringATransferStays) {
  const ModeCase& c = GetParam();
  ScriptedFtpServer server;
  // 1 MiB in 16 chunks with 1 ms between them keeps the download running long enough for the hook
  // to change the setting.
  server.setDefault(
      "RETR", Reply::retrieve(std::string(1 << 20, 'r'), {.chunk = 65536, .chunkDelay = 1ms}));
  server.setDefault("STOR", Reply::store());
  Login(server);
  WriteLocal("up", std::string(1 << 20, 'u'));
  for (int upload : {0, 1}) {
    SCOPED_TRACE(upload);
    ProgramSettings().cTransferMode = c.mode;
    // One answer is queued per round, as the download and the upload each ask once.
    if (c.asked) host_.transferModes.push_back(c.asked);
    bool changed = false;
    host_.onPump = [&] {
      // The change must fall inside the transfer: the engine is busy and progress has begun.
      // Earlier, it would simply be the type the transfer starts with.
      if (changed || !c.changed || ftp().m_nBusy <= 0 || host_.progressRanges.empty()) return;
      changed = true;
      ProgramSettings().cTransferMode = *c.changed;
    };
    // The second round would otherwise see the progress range of the first and change the setting
    // before its own file moves.
    host_.ClearRecords();
    if (upload)
      EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1);
    else
      EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 2);
    host_.onPump = nullptr;
    // Confirms that the hook really fired; if it had not, the check on the final setting would say
    // nothing about a change during the transfer.
    EXPECT_EQ(changed, c.changed.has_value());
    EXPECT_EQ(ProgramSettings().cTransferMode, c.after);
  }
}

// With the prompt setting 'P' and the answer 'A', the setting returns to 'P' afterwards. If the
// user picks 'I' in the meantime, it differs from the prompt's choice and stays at 'I'.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeChangeTest,
    ::testing::Values(ModeCase{"SetToTextDuringBinary", 'I', std::nullopt, 'A', 'A'},
                      ModeCase{"SetToBinaryDuringText", 'A', std::nullopt, 'I', 'I'},
                      ModeCase{"PromptChoiceIsPutBack", 'P', 'A', std::nullopt, 'P'},
                      ModeCase{"SetDuringAPromptedFile", 'P', 'A', 'I', 'I'}),
    [](const auto& info) { return std::string(info.param.name); });

// What a server refused is remembered for its connection only: SIZE is tried once per
// connection.
TEST_F(TransferTest, SizeIsTriedOncePerConnection) {
  ScriptedFtpServer server;
  server.setDefault("RETR", Reply::retrieve("x"));
  for (int connection : {0, 1}) {
    ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server.port()), "u", "p"), 0);
    EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 2);
    EXPECT_EQ(ftp().RetrieveFile("g", Path("g")), 2);
    EXPECT_EQ(WithVerbs(server.lines(connection), {"SIZE", "RETR"}),
              (Lines{"SIZE f", "RETR f", "RETR g"}));
  }
}
}  // namespace

namespace {

// A target that cannot be replaced (a folder of that name, no right to it) fails that one
// upload; renames still work, so the next upload is still protected by its temporary.
TEST_F(TransferTest, ATargetThatCannotBeReplacedFailsOnlyThatUpload) {
  ScriptedFtpServer server;
  server.setDefault("STOR", Reply::store());
  server.setDefault("SIZE", Reply::line("213 7"));
  server.expect("RNTO", Reply::line("550 Is a directory"));
  server.expect("SIZE", Reply::line("213 7"));
  server.expect("SIZE", Reply::line("550 Not a plain file"));
  Login(server);
  WriteLocal("up", "payload");
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  EXPECT_NE(ftp().m_szReply.find("550 Is a directory"), std::string::npos) << ftp().m_szReply;
  EXPECT_EQ(host_.messageBoxes.size(), 0u) << "renames were not found refused";
  const std::size_t seen = server.lines().size();
  EXPECT_EQ(ftp().StoreFile(Path("up"), "other"), 1);
  const Lines all = server.lines();
  const Lines next = WithVerbs(Lines(all.begin() + static_cast<long>(seen), all.end()), {"STOR"});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].ends_with(".ferrow-part")) << next[0];
}

}  // namespace
