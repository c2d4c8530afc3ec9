// Broken transfers: a byte count that disagrees with the size SIZE gave, the announced or the
// listed size, uploads the server cuts off, and a stranger on the data port of an upload.
#include "tests/faults/faults_fixture.h"
#include "tests/ftp/local_files.h"

namespace {

using faults::FaultTest;
using testsupport::DataOptions;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using namespace std::chrono_literals;

const std::string kOld = "old contents\n";

// The server renames (an upload's temporary file goes over the target) and deletes.
void RenamesFiles(ScriptedFtpServer& server) {
  server.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
  server.setDefault("RNTO", Reply::line("250 Renamed"));
  server.setDefault("DELE", Reply::line("250 Deleted"));
}

struct CountCase {
  const char* name;
  std::string preliminary;
  std::string listedSize;  // empty: not a file download of the view
  char mode;               // cTransferMode
  std::string data;
  int result;
  std::string size = {};  // the reply to SIZE; empty: SIZE is not known (502)
  DataOptions options = {};
};

class ByteCountTest : public FaultTest, public ::testing::WithParamInterface<CountCase> {};

// A 226 does not make a transfer complete when fewer bytes came than the freshest size says
// (SIZE just before, else the 150 reply, else the listing): the old file stays. More bytes
// than SIZE or the listing said is a file that grew meanwhile.
TEST_P(ByteCountTest, FalseCompletionKeepsTheOldFile) {
  const CountCase& c = GetParam();
  ScriptedFtpServer server;
  if (!c.size.empty()) server.expect("SIZE", Reply::line(c.size));
  server.expect("RETR", Reply()
                            .send(c.preliminary + "\r\n")
                            .dataSend(c.data, c.options)
                            .send("226 Transfer complete\r\n"));
  Login(server);
  enginetest::WriteBytes(dir_ / "f", kOld);
  ProgramSettings().cTransferMode = c.mode;
  host_.fileDownload = !c.listedSize.empty();
  host_.downloadName = "f";
  host_.downloadSizeText = c.listedSize;
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result);
  EXPECT_EQ(enginetest::ReadBytes(dir_ / "f"), c.result == 2 ? c.data : kOld);
  EXPECT_EQ(enginetest::TempFilesIn(dir_), 0);
  if (c.result != 2) {
    EXPECT_TRUE(host_.HasStatusContaining(0, "Bytes Received")) << host_.LastStatus(0);
  }
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ByteCountTest,
    ::testing::Values(
        CountCase{"LongerThanAnnounced", "150 Opening (5 bytes)", "", 'I', "hello world", 5},
        // The listing is older than the transfer: the file grew since.
        CountCase{"LongerThanListed", "150 Opening", "5", 'I', "hello world", 2},
        CountCase{"ShortOfListed", "150 Opening", "20", 'I', "hello world", 5},
        CountCase{"ShortOfSize", "150 Opening", "", 'I', "hello world", 5, "213 20"},
        CountCase{"CutShortOfSize",
                  "150 Opening",
                  "",
                  'I',
                  std::string(200000, 'c'),
                  5,
                  "213 200000",
                  {.chunk = 4096, .dropAfter = 100000}},
        CountCase{"GrewPastSize", "150 Opening", "", 'I', "hello world", 2, "213 5"},
        CountCase{"SizeWinsOverAnnouncedAndListed", "150 Opening (5 bytes)", "5", 'I',
                  "hello world", 2, "213 11"},
        CountCase{"SizeRefusedForTheFile", "150 Opening (20 bytes)", "", 'I', "hello world", 5,
                  "550 Not a plain file"},
        CountCase{"AnnouncedWinsOverListed", "150 Opening (11 bytes)", "5", 'I', "hello world", 2},
        // A text transfer may grow by the line ends the server converts.
        CountCase{"TextMayGrow", "150 Opening (10 bytes)", "", 'A', "a\r\nb\r\nc\r\nd\r\n", 2},
        CountCase{"TextShortOfAnnounced", "150 Opening (12 bytes)", "", 'A', "a\r\nb\r\n", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Where nothing told the size before (no SIZE, none in the 150, not a file of the view), a
// 226 after a data connection that ended early proves nothing: the file is asked about once
// it came (MLST where offered, else a listing of it), and a short one fails. A server that
// tells no size at all leaves the file unchecked, and says so once per connection.
struct UnknownSizeCase {
  const char* name;
  std::string features;  // the FEAT lines between 211- and 211 End
  std::string mlst;      // the reply to MLST f; empty: not scripted
  std::string listing;   // the listing of f; empty: LIST f is refused
  int result;
};

class UnknownSizeTest : public FaultTest, public ::testing::WithParamInterface<UnknownSizeCase> {};

TEST_P(UnknownSizeTest, AFalseCompletionIsFoundAfterTheTransfer) {
  const UnknownSizeCase& c = GetParam();
  ScriptedFtpServer server;
  server.setDefault("FEAT", Reply().send("211-Features\r\n" + c.features + "211 End\r\n"));
  server.setDefault("RETR", Reply::retrieve(std::string(50, 'd')));
  if (!c.mlst.empty()) server.setDefault("MLST", Reply().send(c.mlst));
  server.setDefault(
      "LIST", c.listing.empty() ? Reply::line("550 No such file") : Reply::retrieve(c.listing));
  ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server.port()), "u", "p"), 0)
      << ftp().m_szLastError;
  enginetest::WriteBytes(dir_ / "f", kOld);
  ProgramSettings().cTransferMode = 'I';
  const std::size_t before = server.lines().size();
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), c.result) << ftp().m_szReply;
  EXPECT_EQ(enginetest::ReadBytes(dir_ / "f"), c.result == 2 ? std::string(50, 'd') : kOld);
  EXPECT_EQ(enginetest::TempFilesIn(dir_), 0);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  // One question per file at most, and none to a server that told nothing.
  std::vector<std::string> asked;
  const std::vector<std::string> lines = server.lines();
  for (std::size_t i = before; i < lines.size(); ++i)
    if (lines[i] == "MLST f" || lines[i] == "LIST f") asked.push_back(lines[i]);
  EXPECT_EQ(asked.size(), 1u) << ::testing::PrintToString(lines);
  const bool toldNothing = c.mlst.empty() && c.listing.empty();
  EXPECT_EQ(host_.HasStatusContaining(0, "Cannot Be Checked"), toldNothing);
  const std::size_t second = server.lines().size();
  host_.status[0].clear();
  EXPECT_EQ(ftp().RetrieveFile("f", Path("g")), c.result);
  int asked2 = 0;
  for (std::size_t i = second; i < server.lines().size(); ++i)
    if (server.lines()[i] == "MLST f" || server.lines()[i] == "LIST f") ++asked2;
  EXPECT_EQ(asked2, toldNothing ? 0 : 1);
  if (toldNothing) {
    EXPECT_FALSE(host_.HasStatusContaining(0, "Cannot Be Checked"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UnknownSizeTest,
    ::testing::Values(UnknownSizeCase{"MlstTellsTheCut", " MLST type*;size*;\r\n",
                                      "250-Listing f\r\n type=file;size=100; f\r\n250 End\r\n", "",
                                      5},
                      UnknownSizeCase{"MlstConfirms", " MLST type*;size*;\r\n",
                                      "250-Listing f\r\n type=file;size=50; f\r\n250 End\r\n", "",
                                      2},
                      UnknownSizeCase{"ListingTellsTheCut", " UTF8\r\n", "",
                                      "-rw-r--r-- 1 u g 100 Jan 01 00:00 f\r\n", 5},
                      UnknownSizeCase{"ListingConfirms", " UTF8\r\n", "",
                                      "-rw-r--r-- 1 u g 50 Jan 01 00:00 f\r\n", 2},
                      UnknownSizeCase{"NothingTells", " UTF8\r\n", "", "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct UploadCase {
  const char* name;
  DataOptions options;
  std::string completion;
};

class UploadFaultTest : public FaultTest, public ::testing::WithParamInterface<UploadCase> {};

// An upload the server cuts off half way is a failed upload, whatever the server says after.
TEST_P(UploadFaultTest, CutOffUploadFails) {
  const UploadCase& c = GetParam();
  ScriptedFtpServer server;
  server.expect("STOR",
                Reply().send("150 Ok to send\r\n").dataReceive(c.options).send(c.completion));
  Login(server);
  const std::string payload(16 << 20, 'u');
  enginetest::WriteBytes(dir_ / "up", payload);
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 0);
  EXPECT_TRUE(host_.HasStatusContaining(0, "Transfer Failed") ||
              host_.HasStatus(0, c.completion.substr(0, c.completion.size() - 2)))
      << ::testing::PrintToString(host_.status[0]);
  EXPECT_EQ(enginetest::ReadBytes(dir_ / "up"), payload);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().m_sockData, plat::INVALID_SOCKET);
  EXPECT_LT(Elapsed(), 8);
}

INSTANTIATE_TEST_SUITE_P(Uploads, UploadFaultTest,
                         ::testing::Values(UploadCase{"ResetWithFalseSuccess",
                                                      {.dropAfter = 100000, .reset = true},
                                                      "226 Transfer complete\r\n"},
                                           UploadCase{"ResetWith426",
                                                      {.dropAfter = 100000, .reset = true},
                                                      "426 Connection reset\r\n"},
                                           UploadCase{"ClosedWithFalseSuccess",
                                                      {.dropAfter = 100000},
                                                      "226 Transfer complete\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An upload goes to the server's own data connection, never to a stranger that came first.
TEST_F(FaultTest, UploadRefusesADataConnectionFromAnotherAddress) {
  ScriptedFtpServer server;
  server.expect(
      "STOR", Reply().send("150 Ok\r\n").dataReceive({.strangerFirst = true}).send("226 Done\r\n"));
  RenamesFiles(server);
  Login(server);
  enginetest::WriteBytes(dir_ / "up", "secret payload");
  EXPECT_EQ(ftp().StoreFile(Path("up"), "up"), 1);
  auto data = server.dataConnections();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].source, "127.0.0.2");
  EXPECT_EQ(data[0].received, "");
  EXPECT_TRUE(data[0].closedByClient);
  EXPECT_EQ(data[1].received, "secret payload");
  EXPECT_TRUE(host_.HasStatus(0, "Refused Data Connection From 127.0.0.2"));
}

}  // namespace

namespace {

// Preliminary replies that never stop, and no data connection: the wait for the data
// connection still ends at the time limit.
TEST_F(FaultTest, EndlessPreliminaryRepliesEndAtTheTimeLimit) {
  ScriptedFtpServer server;
  server.expect("RETR", Reply()
                            .send("150 Opening\r\n")
                            .endless("150 Still opening\r\n")
                            .dataSend("abc", {.neverConnect = true}));
  Login(server);
  enginetest::WriteBytes(dir_ / "f", kOld);
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 0);
  EXPECT_LT(Elapsed(), 5);
  EXPECT_EQ(enginetest::ReadBytes(dir_ / "f"), kOld);
  EXPECT_TRUE(host_.HasStatusContaining(0, "No Data Connection")) << host_.LastStatus(0);
  EXPECT_EQ(ftp().m_nBusy, 0);
}

}  // namespace
