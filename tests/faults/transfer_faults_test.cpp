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
