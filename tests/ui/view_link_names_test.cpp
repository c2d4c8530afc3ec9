// A link is listed as "name -> target"; the commands that act on it send its own name, as the
// server holds it, never the text with the arrow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/real_servers.h"
#include "tests/ui/view_cmd_env.h"
#include "view/view_transfers.h"

using viewcmd::Env;
using NameList = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Connects a command environment to a real server holding a file and a link to it. SetUp runs in a
// fixed order: the server first, since the profile needs its port and login, then the view, and
// last OpenProfile, which makes the connection the test relies on.
class ViewLinkNamesTest : public testsupport::RealServerTest, public Env {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from there, so it has to be tested
    // for here.
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    // pyftpdlib's MLSD follows links: only its LIST shows them as links.
    ProgramSettings().bUseList = 1;
    server().writeFile("note.txt", "the note");
    fs::create_symlink("note.txt", server().path("lnk"));
    WriteLocalProfile("Real", "127.0.0.1:" + std::to_string(server().port()), server().user(),
                      server().password(), server().uploadDir());
    MakeView();
    // Stands in for the folder dialog, which would otherwise wait for a person.
    TheTransferHooks().chooseDownloadFolder = [this](QWidget*, const std::string&,
                                                     const std::string&, const std::string&) {
      return std::optional<std::string>((dir_ / "local").string());
    };
    Commands().OpenProfile("Real");
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the fixture goes away.
    TheTransferHooks() = {};
    // The session is null when SetUp stopped before SetUpEnv; there is nothing to take down then.
    if (session_) TearDownEnv();
  }
  static constexpr const char* kLink = "lnk -> note.txt";
};

TEST_F(ViewLinkNamesTest, DownloadDeleteAndRenameSendTheLinksOwnName) {
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  ASSERT_GE(Row(kLink), 0) << ::testing::PrintToString(Names());

  // The three steps form a chain: "lnk" is downloaded, renamed to "moved", and deleted under that
  // name.
  Select({kLink});
  OnDownload(View());
  std::ifstream saved(dir_ / "local" / "lnk", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "the note")
      << ::testing::PrintToString(host_.messageBoxes) << ::testing::PrintToString(host_.status[0]);

  Commands().OnLabelEdit(Row(kLink), QStringLiteral("moved -> note.txt"));
  // symlink_status looks at the link itself; a check that followed it would report on note.txt.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(server().path("moved"))))
      << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_FALSE(fs::exists(fs::symlink_status(server().path("lnk"))));
  ASSERT_GE(Row("moved -> note.txt"), 0) << ::testing::PrintToString(Names());

  Select({"moved -> note.txt"});
  // Queued before the command, because the confirmation is asked while RunCommand is running.
  Answer({Click(IDOK)});
  View().RunCommand(ID_DELETE);
  EXPECT_FALSE(fs::exists(fs::symlink_status(server().path("moved"))))
      << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(server().readFile("note.txt"), "the note") << "the link's target stays";
}

}  // namespace
