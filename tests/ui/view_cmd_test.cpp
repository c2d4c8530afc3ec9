// The view's commands end to end against pyftpdlib: connecting by double-clicking a profile,
// browsing down and up, the directory box, Refresh past the listing cache, Change Directory,
// New, Delete with its answers, rename in place, Disconnect, and the failed connect.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "dialogs/command_dialogs.h"
#include "tests/support/real_servers.h"
#include "tests/ui/view_cmd_env.h"

namespace fs = std::filesystem;
using viewcmd::Env;
using NameList = std::vector<std::string>;

namespace {

// Runs the shared environment against a real server that starts out holding docs/a.txt,
// docs/sub/b.txt and top.txt. The profile Local opens /docs, so a connected test begins with the
// rows a.txt and sub. Tests change files through server() behind the session's back and then check
// what the view makes of it.
class ViewCmdTest : public testsupport::RealServerTest, public Env {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp does not stop this function by itself, and
    // without the return the lines below would use a server that may not be running.
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    server().writeFile("docs/a.txt", "hello");
    server().writeFile("docs/sub/b.txt", "12345");
    server().writeFile("top.txt", "x");
    // Host and port in one string, which is also the form the frame title and the disconnect
    // dialog are expected to show.
    hostName_ = "127.0.0.1:" + std::to_string(server().port());
    // Written before MakeView, so the list the view opens with already contains it. A test that
    // needs a later profile in the list has to call LoadProfileFolder.
    WriteLocalProfile("Local", hostName_, server().user(), server().password(), "/docs");
    MakeView();
  }
  void TearDown() override {
    // SetUpEnv creates session_ as its last step, so a null session_ means the setup stopped early
    // and there is no complete environment to take down.
    if (session_) TearDownEnv();
  }
  // Connects through the profile, as a double-click does.
  void Connect() {
    Commands().OpenProfile("Local");
    ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  }
  std::string hostName_;
};

TEST_F(ViewCmdTest, DoubleClickOnAProfileConnectsAndFoldersLeadDownAndBackUp) {
  ASSERT_EQ(Names(), NameList{"Local"});
  DoubleClick("Local");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(SortedNames(), (NameList{"a.txt", "sub"}));
  EXPECT_EQ(host_.frameTitles.back(), hostName_ + " -Ferrow");
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs"));
  EXPECT_EQ(View().m_strStatusCount, "2 object(s)");
  // Only a.txt counts: its text "hello" is 5 bytes, and the folder sub adds nothing to the total.
  EXPECT_EQ(View().m_strStatusSize, "5 bytes");
  EXPECT_EQ(View().m_strLocalDir, ProgramSettings().strDefaultDir);
  for (int id : {ID_DISCONNECT, ID_ABORT, ID_UP_ONE_LEVEL, ID_DOWNLOAD, ID_UPLOAD, ID_REFRESH})
    EXPECT_TRUE(View().IsButtonEnabled(id)) << id;
  // These three act on a selected item or need a closed connection. Right after connecting nothing
  // is selected, so they are off; selecting a.txt below turns Delete and Properties on.
  for (int id : {ID_CONNECT, ID_PROPERTIES, ID_DELETE})
    EXPECT_FALSE(View().IsButtonEnabled(id)) << id;

  // Selection totals and the buttons that follow the selection.
  Select({"a.txt"});
  EXPECT_EQ(View().m_strStatusCount, "1 object(s) selected");
  EXPECT_EQ(View().m_strStatusSize, "5 bytes");
  EXPECT_TRUE(View().IsButtonEnabled(ID_DELETE));
  EXPECT_TRUE(View().IsButtonEnabled(ID_PROPERTIES));

  DoubleClick("sub");
  EXPECT_EQ(Names(), NameList{"b.txt"});
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs/sub"));
  EXPECT_EQ(View().m_strStatusCount, "1 object(s)");
  // The double-click selected sub in the old list; loading the new one drops that selection, and
  // Delete goes off with it.
  EXPECT_FALSE(View().IsButtonEnabled(ID_DELETE)) << "reloaded";

  // Backspace reads the folder again; Up One Level goes to the parent.
  QTest::keyClick(View().TreeView(), Qt::Key_Backspace);
  EXPECT_EQ(Names(), NameList{"b.txt"});
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs/sub"));

  View().RunCommand(ID_UP_ONE_LEVEL);
  EXPECT_EQ(SortedNames(), (NameList{"a.txt", "sub"}));
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs"));

  View().RunCommand(ID_UP_ONE_LEVEL);
  EXPECT_EQ(SortedNames(), (NameList{"docs", "top.txt"}));
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/"));
  // The root has no parent, yet the button stays on: it follows the connection, not the depth of
  // the directory.
  EXPECT_TRUE(View().IsButtonEnabled(ID_UP_ONE_LEVEL));
  EXPECT_EQ(host_.frameTitles.back(), hostName_ + " -Ferrow");

  // A visited directory picked in the box, and a path typed into it.
  QComboBox* box = View().DirectoryBox();
  // The three entries are the directories visited so far: /docs, /docs/sub and /.
  EXPECT_EQ(box->count(), 3);
  // QComboBox emits activated only for a user's choice, not when code sets the index, so the test
  // emits it itself to stand for a pick from the list.
  Q_EMIT box->activated(box->findText(QStringLiteral("/docs/sub")));
  EXPECT_EQ(Names(), NameList{"b.txt"});
  EXPECT_EQ(View().m_strStatusCount, "1 object(s)");
  box->lineEdit()->setText(QStringLiteral("/docs"));
  QTest::keyClick(box->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(SortedNames(), (NameList{"a.txt", "sub"}));
  EXPECT_EQ(box->count(), 3) << "visited directories are not added twice";
  EXPECT_EQ(box->currentText(), QStringLiteral("/docs"));
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
}

TEST_F(ViewCmdTest, RefreshListsTheDirectoryFromTheServerWhereTheCacheWouldNot) {
  Connect();
  // Written straight into the server's folder, so the session has no sign that its cached listing
  // of /docs is out of date.
  server().writeFile("docs/new.txt", "abc");
  Q_EMIT View().DirectoryBox()->activated(View().DirectoryBox()->findText(QStringLiteral("/docs")));
  EXPECT_EQ(SortedNames(), (NameList{"a.txt", "sub"})) << "the listing comes from the cache";
  View().RunCommand(ID_REFRESH);
  EXPECT_EQ(SortedNames(), (NameList{"a.txt", "new.txt", "sub"}));
  EXPECT_EQ(View().m_strStatusCount, "3 object(s)");
  // Refresh must leave the stale mark cleared once the new listing is in.
  EXPECT_EQ(session_->m_bListingStale, 0);
  EXPECT_EQ(host_.frameTitles.back(), hostName_ + " -Ferrow");
}

TEST_F(ViewCmdTest, ChangeDirectoryGoesToTheTypedPathAndARefusedPathListsTheSameDirectory) {
  Connect();
  // Builds an answer that types path into the dialog's field 1051 and presses OK. Only the pointer
  // is captured, so callers must pass text that outlives the dialog, as string literals do.
  auto type = [](const char* path) {
    return [path](QWidget& dlg) {
      uitest::Control<QLineEdit>(&dlg, 1051)->setText(QString::fromUtf8(path));
      uitest::Control<QPushButton>(&dlg, IDOK)->click();
    };
  };
  // The answer has to be queued before the command runs, because the modal dialog holds up
  // RunCommand until something closes it. The same order applies to each Answer in these tests.
  Answer({type("/docs/sub")});
  View().RunCommand(ID_CHANGE_DIRECTORY);
  EXPECT_EQ(Names(), NameList{"b.txt"});
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs/sub"));
  // The server has no such directory. The view must fall back to the directory it was in, with the
  // list, the box and the connection unchanged.
  Answer({type("/nowhere")});
  View().RunCommand(ID_CHANGE_DIRECTORY);
  EXPECT_EQ(Names(), NameList{"b.txt"});
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs/sub"));
  EXPECT_EQ(session_->m_bConnected, 1);
  Answer({Click(IDCANCEL)});
  View().RunCommand(ID_CHANGE_DIRECTORY);
  EXPECT_EQ(Names(), NameList{"b.txt"});
}

TEST_F(ViewCmdTest, NewCreatesTheFolderAndAppendsItAtTheEnd) {
  Connect();
  std::string shown;
  // OK is pressed without typing, so the name the dialog proposes in field 1063 is both recorded
  // and used.
  Answer({Click(IDOK, &shown, 1063)});
  View().RunCommand(ID_NEW);
  EXPECT_EQ(shown, "New Folder");
  // Names() gives the rows in display order, unsorted, so back() proves that the new folder was
  // appended and not sorted in.
  ASSERT_EQ(Names().back(), "New Folder");
  EXPECT_EQ(View().Model().Record(View().Model().rowCount() - 1).szType, "Folder");
  EXPECT_TRUE(fs::is_directory(server().path("docs/New Folder")));

  // Refused: the server's reply line.
  Answer({Click(IDOK)});
  // The dialog is accepted with its proposed name again. That folder now exists, so the server
  // refuses, and the list must not gain a second row.
  View().RunCommand(ID_NEW);
  ASSERT_FALSE(host_.messageBoxes.empty());
  // Only the reply code is compared, since the words after it are the server's own choice.
  EXPECT_EQ(host_.messageBoxes.back().substr(0, 3), "550") << host_.messageBoxes.back();
  const NameList names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "New Folder"), 1);
}

TEST_F(ViewCmdTest, RenameInPlaceSendsTheListedBytesAndTheTypedUtf8) {
  Connect();
  const int row = Row("a.txt");
  QTreeView* tree = View().TreeView();
  const QModelIndex index = View().Model().index(row, 0);
  tree->setCurrentIndex(index);
  tree->edit(index);
  // The item view creates its in-place editor as a child of the viewport, so it can be found only
  // after edit() has opened it.
  auto* editor = tree->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  QApplication::processEvents();
  EXPECT_EQ(editor->maxLength(), 259);
  editor->setText(QStringLiteral("\u00fcber.txt"));
  QTest::keyClick(editor, Qt::Key_Return);
  // The rename runs from queued work after the editor closes, so the row changes only once events
  // are processed. The wait gives up after 3 seconds and the check below then reports the names.
  ProcessUntil([&] {
    return Row("\xc3\xbc"
               "ber.txt") >= 0;
  });
  EXPECT_GE(Row("\xc3\xbc"
                "ber.txt"),
            0)
      << ::testing::PrintToString(Names());
  EXPECT_TRUE(
      server().exists("docs/\xc3\xbc"
                      "ber.txt"));
  EXPECT_FALSE(server().exists("docs/a.txt"));

  // The same text again still asks the server; a name it no longer has cannot be renamed.
  fs::remove(
      server().path("docs/\xc3\xbc"
                    "ber.txt"));
  // Called directly, without the editor, so the outcome is there as soon as it returns and no
  // events need processing.
  Commands().OnLabelEdit(Row("\xc3\xbc"
                             "ber.txt"),
                         QStringLiteral("\u00fcber.txt"));
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_EQ(host_.messageBoxes.back(), "Unable To Rename");
  EXPECT_EQ(host_.messageCaptions.back(), "Ferrow");
  EXPECT_GE(Row("\xc3\xbc"
                "ber.txt"),
            0)
      << "the name stays";
}

TEST_F(ViewCmdTest, DeleteRemovesFilesAndEmptyFoldersAndSaysWhyAFolderStays) {
  Connect();
  server().makeDir("docs/empty");
  // The new folder was made behind the session, so it needs a fresh listing before Select can find
  // its row.
  View().RunCommand(ID_REFRESH);
  Select({"a.txt", "empty"});
  std::string question;
  // One answer for two selected items: Yes to All on the first question must keep a second one
  // from appearing.
  Answer({Click(IDYESTOALL, &question, 1067)});
  View().RunCommand(ID_DELETE);
  // The list has not been arranged by name here, so either item may come first.
  EXPECT_TRUE(question == "Delete a.txt ?" || question == "Delete empty ?") << question;
  EXPECT_EQ(Names(), NameList{"sub"});
  EXPECT_FALSE(server().exists("docs/a.txt"));
  EXPECT_FALSE(server().exists("docs/empty"));

  // A folder that is not empty: the user is asked once more, and may keep it.
  Select({"sub"});
  std::string contents;
  const std::size_t messages = host_.messageBoxes.size();
  // Two dialogs come in turn: OK agrees to delete sub, then Cancel turns down the question about
  // its contents, which is recorded.
  Answer({Click(IDOK), Click(IDCANCEL, &contents, 1067)});
  QTest::keyClick(View().TreeView(), Qt::Key_Delete);
  EXPECT_EQ(contents, "Folder sub is not empty. Delete it with everything in it ?");
  EXPECT_EQ(Names(), NameList{"sub"});
  EXPECT_TRUE(server().exists("docs/sub/b.txt"));
  EXPECT_EQ(host_.messageBoxes.size(), messages) << "nothing to report when the user keeps it";
  EXPECT_EQ(View().SelectedCount(), 1) << "a kept item stays selected";

  fs::remove_all(server().path("docs/sub"));
  server().writeFile("docs/gone.txt", "g");
  View().RunCommand(ID_REFRESH);
  // Removed after the refresh, so the row is still listed while the file is gone, and the server
  // has to refuse the delete.
  fs::remove(server().path("docs/gone.txt"));
  Select({"gone.txt"});
  Answer({Click(IDOK)});
  View().RunCommand(ID_DELETE);
  EXPECT_EQ(host_.messageBoxes.back(), "Unable to Delete file.");
  EXPECT_EQ(host_.messageCaptions.back(), "Error on Delete");
}

// Folders that are not empty go with everything in them after one question, and the end
// says how much went; a plain file of the same selection is deleted as always.
TEST_F(ViewCmdTest, NonEmptyFoldersGoWithTheirContentsAfterOneQuestion) {
  server().writeFile("docs/sub/deep/c.txt", "c");
  server().writeFile("docs/other/d.txt", "d");
  server().writeFile("docs/keep/k.txt", "k");
  fs::create_directory_symlink("../../keep", server().path("docs/other/link"));
  Connect();
  // Fixes the order of the items, so that the question about contents names other and not sub.
  View().RunCommand(ID_ARRANGE_NAME);
  Select({"a.txt", "other", "sub"});
  std::string contents;
  // The first Yes to All covers the three selected items. The second answers for the contents of
  // other and must hold for sub as well, as no third answer is queued.
  Answer({Click(IDYESTOALL), Click(IDYESTOALL, &contents, 1067)});
  View().RunCommand(ID_DELETE);
  EXPECT_EQ(contents, "Folder other is not empty. Delete it with everything in it ?");
  EXPECT_EQ(Names(), NameList{"keep"});
  for (const char* gone : {"docs/a.txt", "docs/sub", "docs/other"})
    EXPECT_FALSE(server().exists(gone)) << gone;
  EXPECT_EQ(server().readFile("docs/keep/k.txt"), "k") << "a link is removed, not followed";
  ASSERT_FALSE(host_.messageBoxes.empty());
  // The three folders are other, sub and sub/deep, so nested folders are counted along with the
  // selected ones.
  EXPECT_EQ(host_.messageBoxes.back(), "Deleted 4 files and 3 folders");
  // Emptying folders must not leave the session in one of them: the current directory is asked for
  // again and has to be the one listed.
  session_->GetCurrentDir();
  EXPECT_EQ(session_->m_szCurDir, "/docs");
}

// A server that refuses every RMD (vsftpd's anonymous user without the right to remove).
class ViewCmdRmdRefusedTest : public ViewCmdTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, and the server is already running
  // when the base SetUp returns.
  ViewCmdRmdRefusedTest() {
    kind_ = testsupport::ServerKind::Vsftpd;
    extraConfig_ = "anon_other_write_enable=NO\n";
  }
};

// A refused RMD offers to delete the contents only when the folder holds something; an empty
// folder refused is said with the server's reason.
TEST_F(ViewCmdRmdRefusedTest, OnlyAFolderWithEntriesIsOfferedForDeletionWithItsContents) {
  server().makeDir("docs/emptydir");
  // vsftpd takes "ftp" as anonymous; a saved password, so that the profile asks nothing.
  WriteLocalProfile("Local", hostName_, "ftp", "guest@example.com", "/docs");
  Connect();
  ASSERT_GE(Row("emptydir"), 0) << ::testing::PrintToString(Names());
  // A question about the contents is recorded and answered NO, so that it cannot hang.
  std::vector<std::string> offered;
  // The timer also fires inside the event loop of a modal dialog, which lets it answer a question
  // that no queued Answer expects.
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&offered] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* field = modal ? uitest::Control<QLineEdit>(modal, 1067) : nullptr;
    // Both questions use field 1067, so the text tells them apart: "Delete sub ?" is left to
    // Answer, while "Folder sub is not empty..." is taken here.
    if (!field || !field->text().startsWith(QStringLiteral("Folder "))) return;
    offered.push_back(field->text().toStdString());
    if (auto* no = uitest::Control<QPushButton>(modal, IDCANCEL)) no->click();
  });
  guard.start(10);

  Select({"emptydir"});
  Answer({Click(IDOK)});
  View().RunCommand(ID_DELETE);
  EXPECT_TRUE(offered.empty()) << ::testing::PrintToString(offered);
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_EQ(host_.messageBoxes.back(),
            "Folder is not empty unable to delete: 550 Permission denied.");
  EXPECT_EQ(host_.messageCaptions.back(), "Error on delete");
  EXPECT_TRUE(server().exists("docs/emptydir"));
  EXPECT_GE(Row("emptydir"), 0);
  session_->GetCurrentDir();
  EXPECT_EQ(session_->m_szCurDir, "/docs");

  // The counterpart: sub holds b.txt, so after the same refusal the offer must come. Answer
  // handles only the first dialog and the timer declines the second.
  Select({"sub"});
  Answer({Click(IDOK)});
  View().RunCommand(ID_DELETE);
  // Comparing the whole vector also proves that the question was asked exactly once.
  EXPECT_EQ(offered,
            std::vector<std::string>{"Folder sub is not empty. Delete it with everything in it ?"});
  EXPECT_TRUE(server().exists("docs/sub/b.txt"));
  session_->GetCurrentDir();
  EXPECT_EQ(session_->m_szCurDir, "/docs");
}

// Three selected files and the answers given in turn: what stays.
struct DeleteCase {
  // Becomes part of the test's name, so gtest allows only letters, digits and underscores.
  const char* name;
  // The button pressed in each dialog, in order. Yes to All ends the list early, because no
  // question follows it. It must not be empty, as the test reads the first question.
  std::vector<int> answers;
  // In name order, since it is compared with the rows of a list arranged by name.
  NameList remaining;
};
// gtest finds this by argument lookup and prints the case's name in failures instead of its raw
// bytes.
void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewCmdDeleteTest : public ViewCmdTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(ViewCmdDeleteTest, EachAnswerDecidesForItsItem) {
  Connect();
  fs::remove_all(server().path("docs"));
  for (const char* f : {"f1", "f2", "f3"}) server().writeFile(std::string("docs/") + f, "1");
  View().RunCommand(ID_REFRESH);
  // The questions follow the row order, so this ties the first answer to f1, the second to f2 and
  // the third to f3.
  View().RunCommand(ID_ARRANGE_NAME);
  Select({"f1", "f2", "f3"});
  // Sized in full before the loop, because each Click keeps a pointer to its element and a vector
  // that grew would leave those pointers dangling.
  std::vector<std::string> questions(GetParam().answers.size());
  std::vector<std::function<void(QWidget&)>> acts;
  for (std::size_t i = 0; i < GetParam().answers.size(); ++i)
    acts.push_back(Click(GetParam().answers[i], &questions[i], 1067));
  Answer(acts);
  View().RunCommand(ID_DELETE);
  EXPECT_EQ(Names(), GetParam().remaining);
  for (const std::string& f : NameList{"f1", "f2", "f3"}) {
    const bool kept = std::count(GetParam().remaining.begin(), GetParam().remaining.end(), f) > 0;
    // The disk is checked as well as the list, so a row that vanished without its file being
    // deleted, or the reverse, is caught.
    EXPECT_EQ(server().exists("docs/" + f), kept) << f;
  }
  EXPECT_EQ(questions.front(), "Delete f1 ?");
}

// For example, NoThenYesToAll cancels f1 and answers Yes to All at f2, which also settles f3
// without a question, so only f1 remains.
INSTANTIATE_TEST_SUITE_P(
    Answers, ViewCmdDeleteTest,
    ::testing::Values(DeleteCase{"YesEachTime", {IDOK, IDOK, IDOK}, {}},
                      DeleteCase{"YesToAllOnTheFirst", {IDYESTOALL}, {}},
                      DeleteCase{"NoThenYesToAll", {IDCANCEL, IDYESTOALL}, {"f1"}},
                      DeleteCase{"NoYesNo", {IDCANCEL, IDOK, IDCANCEL}, {"f1", "f3"}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(ViewCmdTest, DeleteInTheProfileFolderRemovesTheProfileSection) {
  WriteLocalProfile("Other", "h", "u", "p", "");
  // Other was written after the view had loaded its list, so it has no row until the folder is
  // read again.
  View().LoadProfileFolder();
  Select({"Other"});
  std::string question;
  Answer({Click(IDOK, &question, 1067)});
  View().RunCommand(ID_DELETE);
  EXPECT_EQ(question, "Connection Profile Other ?");
  EXPECT_EQ(Names(), NameList{"Local"});
  // Looks past the view into the profile file: one section is gone, and the host of Local is still
  // intact.
  EXPECT_EQ(ReadProfileFolder().size(), 1u);
  EXPECT_EQ(ReadProfile("Local").strHost, hostName_);
}

TEST_F(ViewCmdTest, DisconnectAsksAndReturnsToTheProfileFolder) {
  Connect();
  Answer({Click(IDCANCEL)});
  View().RunCommand(ID_DISCONNECT);
  EXPECT_EQ(session_->m_bConnected, 1) << "Cancel keeps the connection";

  std::string shownHost;
  // The dialog shows the host it is about to leave in field 1061, which is recorded before OK is
  // pressed.
  Answer({Click(IDOK, &shownHost, 1061)});
  View().RunCommand(ID_DISCONNECT);
  EXPECT_EQ(shownHost, hostName_);
  EXPECT_EQ(session_->m_bConnected, 0);
  EXPECT_EQ(session_->m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(Names(), NameList{"Local"});
  EXPECT_EQ(View().DirectoryBox()->count(), 0);
  EXPECT_EQ(host_.frameTitles.back(), "Ferrow");
  EXPECT_EQ(View().m_strStatusCount, "1 object(s)");
  EXPECT_TRUE(View().IsButtonEnabled(ID_CONNECT));
  for (int id : {ID_DISCONNECT, ID_UP_ONE_LEVEL, ID_REFRESH, ID_DOWNLOAD, ID_UPLOAD})
    EXPECT_FALSE(View().IsButtonEnabled(id)) << id;

  View().RunCommand(ID_DISCONNECT);  // not connected: nothing, no dialog
  View().RunCommand(ID_REFRESH);
  EXPECT_EQ(Names(), NameList{"Local"});
}

TEST_F(ViewCmdTest, OpenConnectionConnectsOrSaysWhyNotAndShowsTheProfiles) {
  OPEN_CONNECTION values;
  // Takes the place of the dialog: true stands for OK, with v filled in. values is captured by
  // reference, so later changes to it reach the next connect without setting this again.
  Commands().runOpenConnection = [&values](OPEN_CONNECTION& v) {
    v = values;
    return true;
  };
  // A port that was free when asked for, so nothing is expected to listen there and the connect
  // fails.
  values.strHost = "127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
  values.strUser = server().user();
  values.strPassword = server().password();
  View().RunCommand(ID_CONNECT);
  EXPECT_EQ(session_->m_bConnected, 0);
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_FALSE(session_->m_szLastError.empty());
  EXPECT_EQ(host_.messageBoxes.back(), "Error: " + session_->m_szLastError);
  EXPECT_EQ(Names(), NameList{"Local"});
  EXPECT_EQ(host_.frameTitles.back(), "Ferrow");
  EXPECT_TRUE(View().IsButtonEnabled(ID_CONNECT));
  EXPECT_FALSE(View().IsButtonEnabled(ID_DISCONNECT));

  // The user and password set for the failed try are kept; only the host and the start directory
  // change.
  values.strHost = hostName_;
  values.strRemoteDir = "/docs/sub";
  View().RunCommand(ID_CONNECT);
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), NameList{"b.txt"});
  EXPECT_EQ(View().DirectoryBox()->currentText(), QStringLiteral("/docs/sub"));
  EXPECT_EQ(host_.frameTitles.back(), hostName_ + " -Ferrow");

  // Cancelled: nothing happens.
  Commands().runOpenConnection = [](OPEN_CONNECTION&) { return false; };
  // Run while connected: a cancelled dialog must not cost the user the current connection.
  View().RunCommand(ID_CONNECT);
  EXPECT_EQ(session_->m_bConnected, 1);
}

TEST_F(ViewCmdTest, AFolderTheServerRefusesShowsItsReplyAndKeepsTheList) {
  Connect();
  // Removed behind the view, so the row sub can still be double-clicked although the server no
  // longer has the folder.
  fs::remove_all(server().path("docs/sub"));
  DoubleClick("sub");
  ASSERT_FALSE(host_.messageBoxes.empty());
  // In FTP a code followed by a space marks the final line of a reply, so the space shows that
  // this line is the one displayed.
  EXPECT_EQ(host_.messageBoxes.back().substr(0, 4), "550 ") << host_.messageBoxes.back();
  EXPECT_EQ(SortedNames(), (NameList{"a.txt", "sub"}));
  EXPECT_EQ(session_->m_bConnected, 1);
}

TEST_F(ViewCmdTest, AFailedProfileConnectLeavesTheProfileFolder) {
  WriteLocalProfile("Nowhere", "127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()), "u",
                    "p", "");
  View().LoadProfileFolder();
  DoubleClick("Nowhere");
  EXPECT_EQ(session_->m_bConnected, 0);
  // After the failure the list must still be the profile folder with both entries, ready for
  // another try.
  EXPECT_EQ(SortedNames(), (NameList{"Local", "Nowhere"}));
  EXPECT_EQ(host_.frameTitles.back(), "Ferrow");
  EXPECT_TRUE(View().IsButtonEnabled(ID_CONNECT));
  EXPECT_FALSE(View().IsButtonEnabled(ID_DISCONNECT));
}

}  // namespace
