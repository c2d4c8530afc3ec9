// What the user sees when a command fails: the cause in a message box (not only a status text
// the next idle update rewrites), and a lost connection told once, whichever command met it,
// with the view back at the profile folder.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "dialogs/preferences_pages.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/view_cmd_env.h"
#include "view/view_transfers.h"

using testsupport::Reply;
using viewcmd::Env;
using NameList = std::vector<std::string>;

namespace {

const char kListing[] =
    "drwxr-xr-x   2 user  group     4096 Jan  1 00:00 pub\r\n"
    "-rw-r--r--   1 user  group     1000 Jan  1 00:00 README\r\n";

// One user command, started the way the user starts it (menu command, double-click, dialog
// answers), against a server scripted by the case.
struct Command {
  const char* name;
  // Scripts the server's side of the command (the faulty reply included).
  std::function<void(testsupport::ScriptedFtpServer&, const char* reply)> script;
  std::function<void(Env&)> run;
  // The command says a refusal in words of its own rather than the server's.
  bool ownWords = false;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PrintTo(const Command& c, std::ostream* os) {
  *os << c.name;
}

void RunAndAnswer(Env& env, int id, std::vector<std::function<void(QWidget&)>> answers) {
  Env::Answer(std::move(answers));
  env.View().RunCommand(id);
}

std::function<void(QWidget&)> TypeAndOk(const char* text, int field, int button = IDOK) {
  return [text, field, button](QWidget& dlg) {
    if (auto* edit = uitest::Control<QLineEdit>(&dlg, field)) edit->setText(QString(text));
    Env::Click(button)(dlg);
  };
}

std::vector<Command> AllCommands() {
  auto one = [](const char* verb) {
    return [verb](testsupport::ScriptedFtpServer& s, const char* reply) {
      s.expect(verb, Reply::line(reply));
    };
  };
  return {
      {"Refresh", one("LIST"), [](Env& env) { env.View().RunCommand(ID_REFRESH); }},
      {"OpenFolder", one("CWD"), [](Env& env) { env.DoubleClick("pub"); }},
      {"ChangeDirectory", one("CWD"),
       [](Env& env) { RunAndAnswer(env, ID_CHANGE_DIRECTORY, {TypeAndOk("/pub", 1051)}); }},
      {"Download", one("RETR"),
       [](Env& env) {
         env.Select({"README"});
         env.View().RunCommand(ID_DOWNLOAD);
       }},
      {"OpenFile", one("RETR"), [](Env& env) { env.DoubleClick("README"); }},
      {"Upload", one("STOR"), [](Env& env) { env.View().RunCommand(ID_UPLOAD); }},
      {"Delete", one("DELE"),
       [](Env& env) {
         env.Select({"README"});
         RunAndAnswer(env, ID_DELETE, {Env::Click(IDOK)});
       },
       true},
      {"Rename", one("RNFR"),
       [](Env& env) { env.Commands().OnLabelEdit(env.Row("README"), QStringLiteral("READ.ME")); },
       true},
      {"NewFolder", one("MKD"),
       [](Env& env) { RunAndAnswer(env, ID_NEW, {TypeAndOk("made", 1063)}); }},
  };
}

// The view connected through a saved profile, the transfer dialogs answered: downloads go
// to the local folder, the upload sends a small local file.
class ConnectedView : public Env {
 public:
  void ConnectTo(const std::string& host, const std::string& user, const std::string& password) {
    WriteLocalProfile("Server", host, user, password, "");
    ProgramSettings().cTransferMode = 'I';
    const std::string upload = dir_.string() + "/upload.txt";
    std::ofstream(upload) << "some bytes\n";
    TheTransferHooks().chooseDownloadFolder = [this](QWidget*, const std::string&,
                                                     const std::string&, const std::string&) {
      return std::optional<std::string>(dir_.string() + "/local");
    };
    TheTransferHooks().chooseUploadFile = [upload](QWidget*, const std::string&,
                                                   const std::string&) {
      return std::optional<std::string>(upload);
    };
    MakeView();
    InstallTransferCommands(View());
    Commands().OpenProfile("Server");
    ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
    ASSERT_EQ(SortedNames(), (NameList{"README", "pub"}));
    host_.ClearRecords();
  }
  void EndEnv() {
    TheTransferHooks() = TransferHooks{};
    TearDownEnv();
  }
  // Back at the profile folder, the tool bar that of a lost connection.
  void ExpectProfileFolderAfterLoss() {
    EXPECT_EQ(session_->m_bConnected, 0);
    EXPECT_EQ(Names(), NameList{"Server"});
    EXPECT_TRUE(View().IsButtonEnabled(ID_CONNECT));
    for (int id : {ID_DISCONNECT, ID_UP_ONE_LEVEL, ID_DOWNLOAD, ID_UPLOAD, ID_REFRESH})
      EXPECT_FALSE(View().IsButtonEnabled(id)) << id;
  }
};

class ScriptedConnection : public ConnectedView {
 public:
  void SetUpConnection() {
    SetUpEnv();
    server_.setDefault("LIST", Reply::retrieve(kListing));
    ConnectTo("127.0.0.1:" + std::to_string(server_.port()), "u", "p");
  }
  testsupport::ScriptedFtpServer server_;
};

class ViewFailureTest : public ::testing::TestWithParam<Command>, public ScriptedConnection {
 protected:
  void SetUp() override { SetUpConnection(); }
  void TearDown() override { EndEnv(); }
};

// A refusal keeps the session: its reply is shown and stays until the user closes the box.
TEST_P(ViewFailureTest, ARefusalIsShownAndTheSessionStays) {
  const char* reply = "550 Not for you";
  GetParam().script(server_, reply);
  GetParam().run(*this);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  const std::string shown = host_.messageBoxes.front();
  if (!GetParam().ownWords) {
    EXPECT_NE(shown.find(reply), std::string::npos) << shown;
  }
  EXPECT_EQ(session_->m_bConnected, 1);
  EXPECT_TRUE(View().IsButtonEnabled(ID_DISCONNECT));
}

// The server ended the session with a 421: its text is said once, and the view is back at
// the profile folder with the tool bar of a lost connection.
TEST_P(ViewFailureTest, A421IsToldOnceAndLeavesTheProfileFolder) {
  GetParam().script(server_, "421 Timeout.");
  GetParam().run(*this);
  EXPECT_EQ(host_.messageBoxes, NameList{"421 Timeout."});
  ExpectProfileFolderAfterLoss();
}

INSTANTIATE_TEST_SUITE_P(EachCommand, ViewFailureTest, ::testing::ValuesIn(AllCommands()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with a real server that went away: its process ended (stopped by its PID), so the
// next command finds the connection closed.
class ViewServerGoneTest : public ::testing::TestWithParam<Command>, public ConnectedView {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testsupport::startServer(testsupport::ServerKind::Pyftpdlib, &why);
    if (!server_) {
      testsupport::skipOrFail(why);
      return;
    }
    server_->makeDir("pub");
    server_->writeFile("README", std::string(1000, 'r'));
    SetUpEnv();
    ConnectTo("127.0.0.1:" + std::to_string(server_->port()), server_->user(), server_->password());
  }
  void TearDown() override {
    if (pView_) EndEnv();
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

TEST_P(ViewServerGoneTest, TheLostConnectionIsToldOnceAndLeavesTheProfileFolder) {
  if (!server_) return;
  server_.reset();
  GetParam().run(*this);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(host_.messageCaptions.front(), "Connection Closed");
  ExpectProfileFolderAfterLoss();
}

INSTANTIATE_TEST_SUITE_P(EachCommand, ViewServerGoneTest, ::testing::ValuesIn(AllCommands()),
                         [](const auto& info) { return std::string(info.param.name); });

class ViewDownloadTest : public ::testing::Test, public ScriptedConnection {
 protected:
  void SetUp() override { SetUpConnection(); }
  void TearDown() override { EndEnv(); }
};

// A download the server cuts short says so; the file is not taken as fetched.
TEST_F(ViewDownloadTest, ADownloadCutHalfWayIsShown) {
  server_.expect("RETR", Reply()
                             .send("150 Opening BINARY mode data connection (1000 bytes)\r\n")
                             .dataSend(std::string(1000, 'x'), {.dropAfter = 400})
                             .send("226 Transfer complete\r\n"));
  Select({"README"});
  View().RunCommand(ID_DOWNLOAD);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes.front().find("Transfer Incomplete"), std::string::npos)
      << host_.messageBoxes.front();
  EXPECT_EQ(session_->m_bConnected, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "local" / "README"));
}

// Of several files, each failed one is named with its cause; the others arrive.
TEST_F(ViewDownloadTest, EachFailedFileOfSeveralIsNamed) {
  server_.setDefault("LIST", Reply::retrieve(std::string(kListing) +
                                             "-rw-r--r--   1 user  group  5 Jan  1 00:00 b\r\n"
                                             "-rw-r--r--   1 user  group  5 Jan  1 00:00 c\r\n"));
  View().RunCommand(ID_REFRESH);
  // The files go in list order, whatever the sort makes of it.
  std::map<std::string, Reply> replies = {{"README", Reply::line("550 README: gone")},
                                          {"b", Reply::retrieve("bbbbb")},
                                          {"c", Reply::line("450 c: busy")}};
  std::vector<std::string> order = {"README", "b", "c"};
  std::sort(order.begin(), order.end(),
            [this](const std::string& x, const std::string& y) { return Row(x) < Row(y); });
  for (const std::string& name : order) server_.expect("RETR", replies[name]);
  Select({"README", "b", "c"});
  host_.ClearRecords();
  View().RunCommand(ID_DOWNLOAD);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  const std::string& shown = host_.messageBoxes.front();
  EXPECT_NE(shown.find("README: 550 README: gone"), std::string::npos) << shown;
  EXPECT_NE(shown.find("c: 450 c: busy"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("b:"), std::string::npos) << shown;
  EXPECT_EQ(ReadAll(dir_ / "local" / "b"), "bbbbb");
}

// A link whose folder the server refuses for now (4yz) is no file either: the refusal is said.
TEST_F(ViewDownloadTest, ALinkedFolderRefusedForNowIsShown) {
  server_.setDefault("LIST",
                     Reply::retrieve(std::string(kListing) +
                                     "lrwxrwxrwx   1 user  group  3 Jan  1 00:00 ln -> pub\r\n"));
  LinkMode() = "D";
  View().RunCommand(ID_REFRESH);
  host_.ClearRecords();
  server_.expect("CWD", Reply::line("450 Folder busy, try later"));
  DoubleClick("ln -> pub");
  EXPECT_EQ(host_.messageBoxes, NameList{"450 Folder busy, try later"});
  EXPECT_EQ(session_->m_bConnected, 1);
}

}  // namespace
