// Uploads that must not cost the remote copy: a data connection cut after every byte went into
// the socket buffer (the server still says 226), renames the server refuses or reports wrongly,
// names it will not take. Scripted replies here; real refusals in real_upload_rights_test.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::DataOptions;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using Lines = std::vector<std::string>;

// Small enough that every write goes into the socket buffer before the server cuts.
const std::string kPayload(48 << 10, 'p');
const std::string kSize = "213 " + std::to_string(kPayload.size());

class UploadSafetyTest : public ::testing::Test, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    enginetest::WriteBytes(dir_ / "up", kPayload);
  }
  void TearDown() override { TearDownEnv(); }

  // A session on a server that renames and deletes; the verbs of these tables answered by
  // their defaults unless a case scripts them.
  void Login(ScriptedFtpServer& server) {
    server.setDefault("RNFR", Reply::line("350 Ready for RNTO"));
    server.setDefault("RNTO", Reply::line("250 Renamed"));
    server.setDefault("DELE", Reply::line("250 Deleted"));
    server.setDefault("STOR", Reply::store());
    Open(server.port());
    ftp().m_bConnected = 1;
    ftp().m_strHost = "scripted";
  }
  std::string Local() { return (dir_ / "up").string(); }

  // The file commands the server got, Ferrow's temporary names as T (and T2 without the
  // leading dot, A for the old copy's), transfer set-up left out.
  static Lines FileCommands(const Lines& lines) {
    Lines out;
    for (std::string l : lines) {
      const std::string verb = l.substr(0, l.find(' '));
      if (verb == "TYPE" || verb == "PORT" || verb == "EPSV" || verb == "PASV") continue;
      const std::string::size_type space = l.find(' ');
      if (space != std::string::npos) {
        const std::string arg = l.substr(space + 1);
        if (arg.ends_with(".ferrow-part")) l = verb + (arg[0] == '.' ? " T" : " T2");
        if (arg.ends_with(".ferrow-old")) l = verb + " A";
      }
      out.push_back(l);
    }
    return out;
  }
};

struct CutCase {
  const char* name;
  DataOptions cut;
  std::vector<std::pair<std::string, Reply>> replies;  // after the STOR, in order
  Lines after;                                         // the file commands after the STOR
  std::string shown;
};

class CutUploadTest : public UploadSafetyTest, public ::testing::WithParamInterface<CutCase> {};

// The server said 226 for a cut data connection: the size it has tells, and the short
// temporary goes instead of the old copy.
TEST_P(CutUploadTest, NeverReplacesTheOldCopy) {
  const CutCase& c = GetParam();
  ScriptedFtpServer server;
  server.expect(
      "STOR",
      Reply().send("150 Ok to send\r\n").dataReceive(c.cut).send("226 Transfer complete\r\n"));
  for (const auto& [verb, reply] : c.replies) server.expect(verb, reply);
  Login(server);
  EXPECT_EQ(ftp().StoreFile(Local(), "up"), 0);
  const Lines all = FileCommands(server.lines());
  const auto stor = std::find(all.begin(), all.end(), "STOR T");
  ASSERT_NE(stor, all.end()) << ::testing::PrintToString(all);
  EXPECT_EQ(Lines(stor + 1, all.end()), c.after);
  EXPECT_TRUE(host_.HasStatusContaining(0, c.shown)) << ::testing::PrintToString(host_.status[0]);
  EXPECT_NE(ftp().m_szReply.find(c.shown), std::string::npos) << ftp().m_szReply;
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutUploadTest,
                         ::testing::Values(CutCase{"ClosedAfter27Bytes",
                                                   {.dropAfter = 27},
                                                   {{"SIZE", Reply::line("213 27")}},
                                                   {"SIZE T", "DELE T"},
                                                   "Has 27 Of The 49152 Bytes Sent"},
                                           CutCase{"ResetHalfWay",
                                                   {.dropAfter = 20000, .reset = true},
                                                   {{"SIZE", Reply::line("213 20000")}},
                                                   {"SIZE T", "DELE T"},
                                                   "Has 20000 Of The 49152 Bytes Sent"},
                                           CutCase{"GoneAfterTheTransfer",
                                                   {.dropAfter = 27},
                                                   {{"SIZE", Reply::line("550 No such file")}},
                                                   {"SIZE T", "DELE T"},
                                                   "Is Not On scripted"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing that names the temporary gives its size; where neither SIZE nor a listing tells,
// that is said once per connection and the upload is taken as the server reports it.
TEST_F(UploadSafetyTest, WithoutSizeTheListingTellsOrItIsSaidOnce) {
  ScriptedFtpServer server;
  server.expect("STOR", Reply::store());
  server.expect("SIZE", Reply::line("502 Unknown command"));
  Login(server);
  // The temporary's name is the same for every upload of this target: learnt from a first
  // upload whose listing is refused.
  server.expect("LIST", Reply::line("502 Unknown command"));
  ASSERT_EQ(ftp().StoreFile(Local(), "up"), 1) << ftp().m_szReply;
  ASSERT_EQ(host_.messageBoxes.size(), 1u);
  EXPECT_NE(host_.messageBoxes[0].find("An Upload Cut Short On The Way Cannot Be Noticed"),
            std::string::npos);
  const std::size_t seen = server.lines().size();
  ASSERT_EQ(ftp().StoreFile(Local(), "up"), 1);
  const Lines all = server.lines();
  EXPECT_EQ(FileCommands(Lines(all.begin() + static_cast<long>(seen), all.end())),
            (Lines{"STOR T", "RNFR T", "RNTO up"}))
      << "asked once per connection";
  EXPECT_EQ(host_.messageBoxes.size(), 1u) << "said once per connection";

  std::string temp;
  for (const std::string& l : all)
    if (l.rfind("STOR .", 0) == 0) temp = l.substr(5);
  MakeSession();
  ScriptedFtpServer other;
  other.expect("STOR", Reply()
                           .send("150 Ok to send\r\n")
                           .dataReceive({.dropAfter = 1000})
                           .send("226 Transfer complete\r\n"));
  other.expect("SIZE", Reply::line("502 Unknown command"));
  other.expect("LIST", Reply::retrieve("-rw-r--r-- 1 u g 1000 Jan 01 00:00 " + temp + "\r\n"));
  Login(other);
  EXPECT_EQ(ftp().StoreFile(Local(), "up"), 0);
  EXPECT_TRUE(host_.HasStatusContaining(0, "Has 1000 Of The 49152 Bytes Sent"))
      << host_.LastStatus(0);
  EXPECT_EQ(FileCommands(other.lines()).back(), "DELE T");
}

struct RenameCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> replies;  // verb, reply; after the STOR
  Lines after;                                               // the file commands after it
  int result;
};

class RenameReplyTest : public UploadSafetyTest,
                        public ::testing::WithParamInterface<RenameCase> {};

// Whatever the rename's replies, the target is never deleted, and the old copy goes only once
// the new one took its name.
TEST_P(RenameReplyTest, NeverDeletesTheTarget) {
  const RenameCase& c = GetParam();
  ScriptedFtpServer server;
  server.expect("RNFR", Reply::line("350 Ready for RNTO"));  // the target exists
  server.expect("STOR", Reply::store());
  server.expect("SIZE", Reply::line(kSize));
  for (const auto& [verb, reply] : c.replies) server.expect(verb, Reply::line(reply));
  Login(server);
  EXPECT_EQ(ftp().StoreFile(Local(), "up"), c.result) << ftp().m_szReply;
  const Lines all = FileCommands(server.lines());
  EXPECT_EQ(all.front(), "RNFR up");
  const auto stor = std::find(all.begin(), all.end(), "STOR T");
  ASSERT_NE(stor, all.end()) << ::testing::PrintToString(all);
  EXPECT_EQ(Lines(stor + 1, all.end()), c.after);
  EXPECT_EQ(std::count(all.begin(), all.end(), "DELE up"), 0);
  EXPECT_EQ(server.unexpected(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Renames, RenameReplyTest,
    ::testing::Values(
        RenameCase{"Renamed", {}, {"SIZE T", "RNFR T", "RNTO up"}, 1},
        // The rename happened though the server said it did not.
        RenameCase{"RenamedButSaid553",
                   {{"RNTO", "553 Rename failed"}, {"SIZE", "550 No such file"}, {"SIZE", kSize}},
                   {"SIZE T", "RNFR T", "RNTO up", "SIZE T", "SIZE up"},
                   1},
        RenameCase{
            "SaidFailedAndTheTargetIsOtherBytes",
            {{"RNTO", "553 Rename failed"}, {"SIZE", "550 No such file"}, {"SIZE", "213 13"}},
            {"SIZE T", "RNFR T", "RNTO up", "SIZE T", "SIZE up"},
            0},
        // Renames only to free names: the old copy moves aside until the new one is in place.
        RenameCase{"NotOverAnExistingFile",
                   {{"RNTO", "553 File exists"}, {"SIZE", kSize}, {"SIZE", "213 13"}},
                   {"SIZE T", "RNFR T", "RNTO up", "SIZE T", "SIZE up", "DELE A", "RNFR up",
                    "RNTO A", "RNFR T", "RNTO up", "DELE A"},
                   1},
        RenameCase{"NewCopyCannotTakeTheName",
                   {{"RNTO", "553 File exists"},
                    {"SIZE", kSize},
                    {"SIZE", "213 13"},
                    {"RNTO", "250 Moved aside"},
                    {"RNTO", "553 Not allowed"}},
                   {"SIZE T", "RNFR T", "RNTO up", "SIZE T", "SIZE up", "DELE A", "RNFR up",
                    "RNTO A", "RNFR T", "RNTO up", "RNFR A", "RNTO up", "DELE T"},
                   0},
        RenameCase{
            "TargetIsAFolder",
            {{"RNTO", "550 Is a directory"}, {"SIZE", kSize}, {"SIZE", "550 Not a plain file"}},
            {"SIZE T", "RNFR T", "RNTO up", "SIZE T", "SIZE up", "RNFR up", "DELE T"},
            0}),
    [](const auto& info) { return std::string(info.param.name); });

struct InPlaceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> replies;  // verb, reply; in order
  Lines first;       // the file commands of the first upload
  Lines second;      // and of the second
  std::string said;  // the message said once; empty: none
  bool renamesRefused = false;
};

class InPlaceTest : public UploadSafetyTest, public ::testing::WithParamInterface<InPlaceCase> {};

// Where the server renames nothing or takes no temporary name, uploads go in place, said once,
// without a second transfer and without a temporary left behind.
TEST_P(InPlaceTest, RefusalsAreLearntOnceWithoutATemporaryLeft) {
  const InPlaceCase& c = GetParam();
  ScriptedFtpServer server;
  server.setDefault("SIZE", Reply::line(kSize));
  for (const auto& [verb, reply] : c.replies) server.expect(verb, Reply::line(reply));
  Login(server);
  if (c.renamesRefused) server.setDefault("RNFR", Reply::line("550 Not enough privileges"));
  EXPECT_EQ(ftp().StoreFile(Local(), "up"), 1) << ftp().m_szReply;
  const std::size_t seen = server.lines().size();
  EXPECT_EQ(ftp().StoreFile(Local(), "up"), 1) << ftp().m_szReply;
  const Lines all = server.lines();
  EXPECT_EQ(FileCommands(Lines(all.begin(), all.begin() + static_cast<long>(seen))), c.first);
  EXPECT_EQ(FileCommands(Lines(all.begin() + static_cast<long>(seen), all.end())), c.second);
  int transfers = 0;
  for (const auto& d : server.dataConnections()) transfers += d.received == kPayload ? 1 : 0;
  EXPECT_EQ(transfers, 2) << "one transfer per upload";
  ASSERT_EQ(host_.messageBoxes.size(), c.said.empty() ? 0u : 1u)
      << ::testing::PrintToString(host_.messageBoxes);
  if (!c.said.empty()) {
    EXPECT_NE(host_.messageBoxes[0].find(c.said), std::string::npos) << host_.messageBoxes[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, InPlaceTest,
    ::testing::Values(
        InPlaceCase{"RenamesRefused",
                    {},
                    {"RNFR up", "SIZE up", "STOR up", "SIZE up"},
                    {"STOR up", "SIZE up"},
                    "Does Not Rename Files: Uploads Now Replace The Remote Copy In Place",
                    true},
        InPlaceCase{"DotNamesRefused",
                    {{"RNFR", "350 Ready"}, {"STOR", "553 Name not allowed"}},
                    {"RNFR up", "STOR T", "STOR T2", "SIZE T2", "RNFR T2", "RNTO up"},
                    {"STOR T2", "SIZE T2", "RNFR T2", "RNTO up"},
                    ""},
        InPlaceCase{"TemporaryNamesRefused",
                    {{"RNFR", "350 Ready"},
                     {"STOR", "553 Name not allowed"},
                     {"STOR", "553 Name not allowed"}},
                    {"RNFR up", "STOR T", "STOR T2", "STOR up", "SIZE up"},
                    {"STOR up", "SIZE up"},
                    "Refuses Ferrow's Temporary Names: Uploads Now Replace The Remote Copy"}),
    [](const auto& info) { return std::string(info.param.name); });

// The temporary's name is Ferrow's own for this target and user, the same on every run, so
// that the next upload of a file takes over what a killed one left.
TEST_F(UploadSafetyTest, TheTemporaryNameIsTheSameForATargetAndUser) {
  auto temporaryOf = [&](const std::string& user, const std::string& target) {
    MakeSession();
    ScriptedFtpServer server;
    server.setDefault("SIZE", Reply::line(kSize));
    Login(server);
    ftp().m_szCurDir = "/repo";
    if (!user.empty()) ftp().Login(ftp().m_sockCtrl, user, "p");
    EXPECT_EQ(ftp().StoreFile(Local(), target), 1) << ftp().m_szReply;
    for (const std::string& l : server.lines())
      if (l.rfind("STOR ", 0) == 0) return l.substr(5);
    return std::string();
  };
  const std::string first = temporaryOf("", "up");
  EXPECT_TRUE(first.starts_with(".up.") && first.ends_with(".ferrow-part")) << first;
  EXPECT_EQ(temporaryOf("", "up"), first);
  EXPECT_NE(temporaryOf("", "other"), temporaryOf("", "up"));
}

}  // namespace
