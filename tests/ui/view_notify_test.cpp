// What the list reports, against exact server replies: a folder whose change loses the
// connection, link names, the keys, the context menu 143, Find over the list, rename in the
// profile folder and the selection totals there.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <fstream>

#include "dialogs/command_dialogs.h"
#include "dialogs/preferences_pages.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/view_cmd_env.h"

using testsupport::Reply;
using viewcmd::Env;
using NameList = std::vector<std::string>;

namespace {

const char kListing[] =
    "drwxr-xr-x   2 user  group     4096 Jan  1 00:00 pub\r\n"
    "lrwxrwxrwx   1 user  group        9 Jan  1 00:00 docs -> /pub/docs\r\n"
    "-rw-r--r--   1 user  group     1000 Jan  1 00:00 README\r\n"
    "-rw-r--r--   1 user  group     2500 Jan  1 00:00 readme.txt\r\n"
    "-rw-r--r--   1 user  group       10 Jan  1 00:00 area\r\n";

class ViewNotifyTest : public viewcmd::ScriptedProfileTest {
 protected:
  // The listing goes to the base fixture. A test that needs other rows replaces the LIST reply
  // with setDefault() before it calls Connect().
  ViewNotifyTest() : ScriptedProfileTest(kListing) {}
};

TEST_F(ViewNotifyTest, AFolderChangeWithoutAnAnswerIsALostConnection) {
  Connect();
  // The server answers CWD by closing the socket, with no reply line at all. That is a different
  // case from a 550 refusal, after which the session stays connected.
  server_.expect("CWD", Reply().close());
  DoubleClick("pub");
  // This has to be an ASSERT: calling back() on an empty vector is undefined, so the test must
  // stop here if no message came.
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_EQ(host_.messageBoxes.back(), "Remote has closed the connection");
  EXPECT_EQ(host_.messageCaptions.back(), "Connection Closed");
  EXPECT_EQ(session_->m_bConnected, 0);
  // From here on the checks cover the whole fall back to the profile folder: its one row is
  // listed, the directory box is empty, the title has lost the connection's name, and Connect is
  // the enabled button while the commands that need a connection are off.
  EXPECT_EQ(Names(), NameList{"Scripted"});
  EXPECT_EQ(View().DirectoryBox()->count(), 0);
  EXPECT_EQ(host_.frameTitles.back(), "Ferrow");
  EXPECT_TRUE(View().IsButtonEnabled(ID_CONNECT));
  for (int id : {ID_DISCONNECT, ID_ABORT, ID_UP_ONE_LEVEL, ID_DOWNLOAD, ID_UPLOAD, ID_REFRESH})
    EXPECT_FALSE(View().IsButtonEnabled(id)) << id;
}

// A listed link opens its target as it stands, blanks and all; a name that only holds an arrow
// is no link.
struct LinkCase {
  // Becomes the last part of the test's name, so it may hold letters and digits but no blanks.
  const char* name;
  // One raw LIST line without its line end; the test appends the CRLF.
  const char* line;
  // The row's text as the list shows it, which DoubleClick() looks for. For a link that is the
  // name, the arrow and the target together.
  const char* listed;
  // The complete command line the server must receive, verb included.
  const char* cwd;
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// LinkCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewNotifyLinkTest : public ViewNotifyTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ViewNotifyLinkTest, OpeningALinkChangesToItsTarget) {
  // Set before Connect(), because connecting already reads the listing that the double-click
  // needs.
  server_.setDefault("LIST", Reply::retrieve(std::string(GetParam().line) + "\r\n"));
  Connect();
  DoubleClick(GetParam().listed);
  // Waits up to 100 ms for the line to reach the server's record, as the server may note it a
  // little after the client has moved on.
  EXPECT_TRUE(server_.waitForLine(GetParam().cwd, std::chrono::milliseconds(100)))
      << ::testing::PrintToString(server_.lines());
  EXPECT_EQ(session_->m_bConnected, 1);
}

// The type letter at the start of the line decides, not the arrow. "a b -> x y" on an "l" line is
// cut at the arrow and sends "CWD x y"; "a -> b" on a "d" line is a folder's whole name and sends
// "CWD a -> b". The blanks in names and targets show that nothing is split or trimmed at a blank.
INSTANTIATE_TEST_SUITE_P(
    Names, ViewNotifyLinkTest,
    ::testing::Values(
        LinkCase{"AbsoluteTarget", "lrwxrwxrwx   1 user  group  9 Jan  1 00:00 docs -> /pub/docs",
                 "docs -> /pub/docs", "CWD /pub/docs"},
        LinkCase{"BlanksKept", "lrwxrwxrwx   1 user  group  9 Jan  1 00:00 my link -> /srv/my dir",
                 "my link -> /srv/my dir", "CWD /srv/my dir"},
        LinkCase{"RelativeTarget", "lrwxrwxrwx   1 user  group  9 Jan  1 00:00 a b -> x y",
                 "a b -> x y", "CWD x y"},
        LinkCase{"ArrowInAFolderName", "drwxr-xr-x   2 user  group  4096 Jan  1 00:00 a -> b",
                 "a -> b", "CWD a -> b"},
        LinkCase{"PlainName", "drwxr-xr-x   2 user  group  4096 Jan  1 00:00 plain name",
                 "plain name", "CWD plain name"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A link to a file: the server refuses the CWD, so the link is fetched by its own name as a
// file, as a double-click on a file is. "Treat links as" File tries the file first.
class ViewNotifyLinkToFileTest : public ViewNotifyTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ViewNotifyLinkToFileTest, IsDownloadedWhenItIsNoFolder) {
  // LinkMode() gives access to a setting that outlives this test, so its value is kept here and
  // put back at the end. The checks in between are EXPECTs, which do not leave the body when they
  // fail, so the last line is still reached.
  const std::string mode = LinkMode();
  LinkMode() = GetParam();
  // With saving on and viewing off, a double-click on a file writes it to the profile's local
  // folder, where the test can read it back.
  ProgramSettings().bSaveOnDoubleClick = 1;
  ProgramSettings().bViewOnDoubleClick = 0;
  server_.setDefault("LIST",
                     Reply::retrieve("lrwxrwxrwx   1 user  group  9 Jan  1 00:00 my note -> "
                                     "../notes/my note.txt\r\n"));
  // Every CWD is refused and every RETR succeeds, so whatever the link points to behaves as a file
  // in both modes.
  server_.setDefault("CWD", Reply::line("550 Not a directory"));
  server_.setDefault("RETR", Reply::retrieve("the note"));
  Connect();
  const NameList before = Names();
  // Drops whatever connecting may have reported, so that the check for no messages speaks of the
  // double-click alone.
  host_.messageBoxes.clear();
  DoubleClick("my note -> ../notes/my note.txt");
  const NameList lines = server_.lines();
  // RETR must carry the link's own name, "my note", and not the target path after the arrow.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "RETR my note"), lines.end())
      << ::testing::PrintToString(lines);
  // With "D" the folder is tried first: one CWD to the target, refused, and then the RETR. With
  // "F" the RETR comes first and succeeds, so no CWD to the target is sent. The refused CWD in the
  // first case must not show up as a message either.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CWD ../notes/my note.txt"),
            std::string(GetParam()) == "F" ? 0 : 1);
  // The local copy takes the link's name too. If the file were missing, the stream would read as
  // an empty string and the comparison would fail.
  std::ifstream saved(dir_ / "local" / "my note", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "the note");
  EXPECT_EQ(Names(), before) << "the list stays";
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  LinkMode() = mode;
}

INSTANTIATE_TEST_SUITE_P(TreatLinksAs, ViewNotifyLinkToFileTest, ::testing::Values("D", "F"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "F" ? "File" : "Folder";
                         });

// "Treat links as" File on a link to a folder: the file is refused, the folder opens.
TEST_F(ViewNotifyTest, LinkTreatedAsFileOpensItsFolderWhenThereIsNoFile) {
  const std::string mode = LinkMode();
  LinkMode() = "F";
  Connect();
  // Changed after Connect(): the RETR is refused while CWD keeps the reply it had, which makes the
  // link one to a folder.
  server_.setDefault("RETR", Reply::line("550 Not a plain file"));
  DoubleClick("docs -> /pub/docs");
  const NameList lines = server_.lines();
  // The search for the CWD starts at the RETR, not at the first line, so it proves the order as
  // well: a CWD sent before the RETR would not be found.
  const auto retr = std::find(lines.begin(), lines.end(), "RETR docs");
  ASSERT_NE(retr, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(retr, lines.end(), "CWD /pub/docs"), lines.end())
      << ::testing::PrintToString(lines);
  LinkMode() = mode;
}

// Create Folder, Delete and Rename in the window, then into a sub-folder and Up: the list
// shows what the server holds, not the listing cached before the changes.
class ViewNotifyRealTest : public testsupport::RealServerTest, public Env {
 protected:
  // The base SetUp may skip or fail, and that ends just its own function, so the state is asked
  // here before going on. In that case SetUpEnv() has not run, which is why TearDown() looks at
  // session_ first.
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    WriteLocalProfile("Real", "127.0.0.1:" + std::to_string(server().port()), server().user(),
                      server().password(), server().uploadDir());
    MakeView();
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  // Compares which names are listed, whatever order the view shows them in. Duplicates are kept,
  // so a name listed twice still fails a comparison.
  std::vector<std::string> Sorted() const {
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ViewNotifyRealTest, FoldersShowTheChangesAfterGoingAwayAndBack) {
  Commands().OpenProfile("Real");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  // The tree is made through the server, as the user would make it.
  const std::string local = (dir_ / "local" / "f.txt").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before StoreFile() reads it.
  std::ofstream(local) << "f";
  // The parent comes before its sub-folder. The two calls report success by different values:
  // MakeDir() gives 2, StoreFile() gives 1.
  for (const char* dir : {"w", "w/sub"}) ASSERT_EQ(session_->MakeDir(dir), 2) << dir;
  for (const char* file : {"w/old.txt", "w/gone.txt"})
    ASSERT_EQ(session_->StoreFile(local, file), 1) << file;
  // The tree was made through the session, behind the view's back, so the list must be read again
  // before it has a row "w" to double-click.
  View().RunCommand(ID_REFRESH);
  DoubleClick("w");
  ASSERT_EQ(Sorted(), (NameList{"gone.txt", "old.txt", "sub"}));
  // Going down and up once before any change has the view list this folder twice in its old state.
  // An old listing kept from here would show itself in the later checks.
  DoubleClick("sub");
  View().RunCommand(ID_UP_ONE_LEVEL);
  ASSERT_EQ(Sorted(), (NameList{"gone.txt", "old.txt", "sub"}));

  // The answer is set up before the command runs, since the command does not return until its
  // modal dialog is closed.
  Answer({[](QWidget& dlg) {
    uitest::Control<QLineEdit>(&dlg, 1063)->setText(QStringLiteral("made"));
    uitest::Control<QPushButton>(&dlg, IDOK)->click();
  }});
  View().RunCommand(ID_NEW);
  Select({"gone.txt"});
  Answer({Click(IDOK)});
  View().RunCommand(ID_DELETE);
  // Calls the handler for a finished label edit directly, without opening an editor in the list.
  // Together the three changes turn gone, old, sub into made, new, sub: one name added, one
  // removed, one replaced.
  Commands().OnLabelEdit(Row("old.txt"), QStringLiteral("new.txt"));
  ASSERT_EQ(Sorted(), (NameList{"made", "new.txt", "sub"}))
      << ::testing::PrintToString(host_.messageBoxes);

  // Two trips away and back, one into a folder that was there before and one into the folder just
  // made. Both are empty, and each Up must show the changed names.
  DoubleClick("sub");
  EXPECT_EQ(Sorted(), NameList{});
  View().RunCommand(ID_UP_ONE_LEVEL);
  EXPECT_EQ(Sorted(), (NameList{"made", "new.txt", "sub"}));
  DoubleClick("made");
  View().RunCommand(ID_UP_ONE_LEVEL);
  EXPECT_EQ(Sorted(), (NameList{"made", "new.txt", "sub"}));
}

// A view handed its own list table: every way of moving between folders fills exactly that
// table, in one model reset.
class ViewNotifyOwnTableTest : public ViewNotifyRealTest {
 protected:
  // The base SetUp has already made a view without this table. That view is ended first and a new
  // one is made on table_.
  void SetUp() override {
    ViewNotifyRealTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    view_.reset();
    MakeView(nullptr, &table_);
  }
  // Reads the table itself, past the view. Compared with Sorted(), which asks the view, it shows
  // that both hold the same rows.
  NameList InOwnTable() const {
    NameList names;
    for (const FTP_ENTRY& e : table_.Entries(ListTable::Remote)) names.push_back(e.szName);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Outlives the view, which observes it: TearDown ends the view first.
  CListHelper table_;
};

TEST_F(ViewNotifyOwnTableTest, EveryMoveFillsTheViewsOwnTableInOneReset) {
  const std::string local = (dir_ / "local" / "f.txt").string();
  std::ofstream(local) << "f";
  Commands().OpenProfile("Real");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(InOwnTable(), Sorted());
  // The start folder's contents are taken as found, and the two names created next are added to
  // them. The result is sorted again because the helpers it is compared with return sorted names.
  NameList top = Sorted();
  ASSERT_EQ(session_->MakeDir("w"), 2);
  ASSERT_EQ(session_->StoreFile(local, "w/in-w.txt"), 1);
  ASSERT_EQ(session_->StoreFile(local, "top.txt"), 1);
  top.insert(top.end(), {"top.txt", "w"});
  std::sort(top.begin(), top.end());

  struct Move {
    const char* what;
    std::function<void()> run;
    NameList shown;
    std::size_t messages;
  };
  // The order matters, as each move starts in the folder where the one before it ended: top, w,
  // top, w, and w again after the refusal. Refresh comes first because "w" was made through the
  // session and has no row yet.
  const std::vector<Move> moves = {
      {"Refresh", [&] { View().RunCommand(ID_REFRESH); }, top, 0},
      {"double-click", [&] { DoubleClick("w"); }, {"in-w.txt"}, 0},
      {"Up", [&] { View().RunCommand(ID_UP_ONE_LEVEL); }, top, 0},
      {"directory box", [&] { Commands().OnDirectorySelected("w"); }, {"in-w.txt"}, 0},
      // The refusal is said, and the folder listed now is shown again.
      {"refused change", [&] { Commands().OnDirectorySelected("no-such"); }, {"in-w.txt"}, 1},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.what);
    // A new spy for each move starts counting at zero. One reset means the table was swapped in a
    // single step: clearing and then filling would give two, and adding rows one by one would give
    // none.
    QSignalSpy resets(&View().Model(), &QAbstractItemModel::modelReset);
    host_.messageBoxes.clear();
    move.run();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(InOwnTable(), move.shown);
    EXPECT_EQ(Sorted(), move.shown);
    EXPECT_EQ(TheListHelper().RowCount(ListTable::Remote), 0) << "the process's table untouched";
    EXPECT_EQ(host_.messageBoxes.size(), move.messages)
        << ::testing::PrintToString(host_.messageBoxes);
  }
}

// Every way back to the profile folder fills it in one model reset too, from the view's own
// table: the start-up fill, a Disconnect, a connection that fails, the wizard cancelled.
TEST_F(ViewNotifyOwnTableTest, TheProfileFolderIsFilledInOneReset) {
  const NameList profiles = {"Real"};
  TheListHelper().Clear(ListTable::Profiles);  // filled by the fixture's first view
  {
    SCOPED_TRACE("start-up");
    view_.reset();
    // Built by hand instead of through MakeView(), so that the spy can be attached between the
    // constructor and OnCreate(), where the first fill happens.
    CFerrowView* view = new CFerrowView(*session_, table_, nullptr);
    QSignalSpy resets(&view->Model(), &QAbstractItemModel::modelReset);
    view->OnCreate();
    EXPECT_EQ(resets.count(), 1);
    // From here view_ owns the view. pView_ is a second pointer to the same object and has to be
    // changed together with it.
    view_.reset(view);
    pView_ = view;
    EXPECT_EQ(Names(), profiles);
  }
  struct Back {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Back> backs = {
      {"Disconnect",
       [&] {
         Commands().OpenProfile("Real");
         ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
         // Attached after the connection is up, so the resets made by connecting and listing are
         // not counted. A failed ASSERT above leaves just this lambda, and the loop's own checks
         // still run.
         QSignalSpy resets(&View().Model(), &QAbstractItemModel::modelReset);
         Answer({Click(IDOK)});
         View().RunCommand(ID_DISCONNECT);
         EXPECT_EQ(session_->m_bConnected, 0);
         EXPECT_EQ(resets.count(), 1);
       }},
      {"refused connection",
       [&] {
         QSignalSpy resets(&View().Model(), &QAbstractItemModel::modelReset);
         FTP_LINK link;
         // Port 1 of the local machine is expected to have no listener, so the connection is
         // refused at once without any server being set up.
         link.strHost = "127.0.0.1:1";
         link.strUser = "nobody";
         link.strPassword = "x";
         link.bHasPassword = true;
         View().Commands().OpenFtpLink(link);
         EXPECT_EQ(session_->m_bConnected, 0);
         EXPECT_EQ(resets.count(), 1);
       }},
      {"wizard cancelled",
       [&] {
         QSignalSpy resets(&View().Model(), &QAbstractItemModel::modelReset);
         Answer({Click(IDCANCEL)});
         Commands().OnConnectionWizard();
         EXPECT_EQ(resets.count(), 1);
       }},
  };
  for (const Back& back : backs) {
    SCOPED_TRACE(back.what);
    host_.messageBoxes.clear();
    back.run();
    EXPECT_EQ(Names(), profiles);
    EXPECT_EQ(TheListHelper().RowCount(ListTable::Profiles), 0) << "the process's table untouched";
  }
}

// Links of a real server, with blanks in their names: to a folder it opens, to a file it is
// saved by its own name.
TEST_F(ViewNotifyRealTest, LinksOpenTheirFolderOrSaveTheirFile) {
  server().writeFile("my docs/inner.txt", "in");
  server().writeFile("my note.txt", "the note");
  // The targets are relative, and a relative link is resolved from the folder that holds it. The
  // links therefore work inside the server's folder whatever directory the test runs in.
  std::filesystem::create_directory_symlink("my docs", server().path("docs link"));
  std::filesystem::create_symlink("my note.txt", server().path("note link"));
  ProgramSettings().bSaveOnDoubleClick = 1;
  ProgramSettings().bViewOnDoubleClick = 0;
  ProgramSettings().bUseList = 1;  // pyftpdlib's MLSD follows links: its LIST shows them
  Commands().OpenProfile("Real");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  ASSERT_GE(Row("note link -> my note.txt"), 0) << ::testing::PrintToString(Names());

  // The link to a file goes first because it leaves the list in place; the link to a folder
  // replaces the list, and the row of the other link would be gone.
  DoubleClick("note link -> my note.txt");
  std::ifstream saved(dir_ / "local" / "note link", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "the note");
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);

  DoubleClick("docs link -> my docs");
  EXPECT_EQ(Names(), NameList{"inner.txt"});
}

// Backspace reads the folder listed now again (the parent folder is Alt+Up's).
TEST_F(ViewNotifyTest, BackspaceReadsTheFolderAgainOnceWhenHeldAndOnlyBeepsInTheProfileFolder) {
  QTest::keyClick(View().TreeView(), Qt::Key_Backspace);
  ASSERT_EQ(host_.beeps.size(), 1u);
  EXPECT_EQ(host_.beeps.front(), BeepKind::Exclamation);
  EXPECT_EQ(Names(), NameList{"Scripted"});

  Connect();
  const NameList listed = Names();
  ASSERT_EQ(listed.size(), 5u) << ::testing::PrintToString(listed);
  const std::string folder = session_->m_szCurDir;
  // A row gone from the list (as if deleted by hand) comes back only when the folder is read.
  View().Helper().RemoveRow(ListTable::Remote, 0);
  ASSERT_EQ(Names().size(), 4u);
  // Built by hand because QTest::keyClick() sends fresh presses; the last argument marks this one
  // as an auto-repeat. sendEvent() delivers it before returning, so an event on the stack is fine.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(View().TreeView(), &repeat);
  EXPECT_EQ(Names().size(), 4u) << "an auto-repeated key-down does nothing";
  QTest::keyClick(View().TreeView(), Qt::Key_Backspace);
  EXPECT_EQ(Names(), listed);
  EXPECT_EQ(session_->m_szCurDir, folder);
  EXPECT_EQ(View().DirectoryBox()->currentText(), QString::fromStdString(folder));
  EXPECT_EQ(View().m_strStatusCount, "5 object(s)");
  const NameList lines = server_.lines();
  // Neither command for the parent folder may have been sent, so the row came back by reading the
  // same folder again. The one beep counted below is still the one from the profile folder.
  for (const char* up : {"CDUP", "XCUP"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), up), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(host_.beeps.size(), 1u);
}

TEST_F(ViewNotifyTest, TheDeleteKeyAsksButTheKeypadDeleteDoesNot) {
  Select({"Scripted"});
  // No answer is set up for this press, because no question is expected.
  QTest::keyClick(View().TreeView(), Qt::Key_Delete, Qt::KeypadModifier);
  bool asked = false;
  // The timer fires when an event loop next runs, which during the key press below is the modal
  // loop of the question. Seeing an active modal widget there proves that the question was open.
  QTimer::singleShot(0, [&asked] { asked = QApplication::activeModalWidget() != nullptr; });
  Answer({Click(IDCANCEL)});
  QTest::keyClick(View().TreeView(), Qt::Key_Delete);
  EXPECT_TRUE(asked);
  EXPECT_EQ(Names(), NameList{"Scripted"}) << "NO keeps the profile";
}

TEST_F(ViewNotifyTest, TheContextMenuHoldsMenu143AndRunsTheChosenCommand) {
  std::unique_ptr<QMenu> menu(Commands().BuildContextMenu(nullptr));
  EXPECT_EQ(menu->title(), QStringLiteral("&Title Context Menu"));
  std::vector<std::pair<int, std::string>> items;
  // Flattens the menu into pairs that compare in one step: a separator is (0, "-"), a sub-menu is
  // (-1, its text) followed directly by its entries, and a command is its id and text. The texts
  // must match exactly, down to the blank at the end of "D&ownload ".
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      items.emplace_back(0, "-");
    } else if (a->menu()) {
      items.emplace_back(-1, a->text().toStdString());
      for (QAction* sub : a->menu()->actions())
        items.emplace_back(sub->data().toInt(), sub->text().toStdString());
    } else {
      items.emplace_back(a->data().toInt(), a->text().toStdString());
    }
  }
  const std::vector<std::pair<int, std::string>> expected = {{32776, "&Open Connection"},
                                                             {144, "&Close Connection"},
                                                             {0, "-"},
                                                             {-1, "C&hange"},
                                                             {106, "&Directory"},
                                                             {163, "&Permissions (CHMOD)"},
                                                             {165, "&Delete"},
                                                             {32803, "&New"},
                                                             {32790, "Pr&operties"},
                                                             {0, "-"},
                                                             {172, "D&ownload "},
                                                             {215, "&Upload"},
                                                             {274, "&Transfer Mode"},
                                                             {0, "-"},
                                                             {32801, "R&efresh"}};
  EXPECT_EQ(items, expected);

  Connect();
  const NameList before = server_.lines();
  // The open menu runs its own event loop and blocks the call below, so the key press has to be
  // scheduled beforehand. If no menu opens, nothing is chosen and the LIST count stays the same.
  QTimer::singleShot(0, [] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : popup->actions())
        if (a->data().toInt() == ID_REFRESH) popup->setActiveAction(a);
      QTest::keyClick(popup, Qt::Key_Return);
    }
  });
  Commands().OnContextMenu(View().mapToGlobal(QPoint(20, 60)));
  const NameList after = server_.lines();
  // Connecting has already listed the folder, so the difference is what counts: with one LIST
  // before and two after, the result is 1.
  EXPECT_EQ(std::count(after.begin(), after.end(), "LIST") -
                std::count(before.begin(), before.end(), "LIST"),
            1)
      << "Refresh listed the directory again";
}

TEST_F(ViewNotifyTest, FindSelectsTheNextItemBeginningWithTheText) {
  Connect();
  // Fixes the row order, as the sequence of matches depends on it.
  View().RunCommand(ID_ARRANGE_NAME);
  std::vector<std::string> selected;
  // Makes an answer for the Find dialog: it types the text, presses the find button the given
  // number of times, notes the current item after each press and closes with OK. The text and the
  // count are copied into the inner lambda because it runs after this one has returned.
  auto find = [&selected, this](const char* text, int times) {
    return [&selected, this, text, times](QWidget& dlg) {
      uitest::Control<QLineEdit>(&dlg, 1171)->setText(QString::fromLatin1(text));
      for (int i = 0; i < times; ++i) {
        uitest::Control<QPushButton>(&dlg, 1173)->click();
        const QModelIndex current = View().SelectionModel()->currentIndex();
        selected.push_back(current.isValid() ? View().Model().Record(current.row()).szName : "");
      }
      uitest::Control<QPushButton>(&dlg, IDOK)->click();
    };
  };
  Answer({find("rea", 3)});
  View().RunCommand(ID_FIND);
  // The match ignores case and looks at the beginning of the name, so area is passed over. The
  // third press starts again from the top and finds README a second time.
  EXPECT_EQ(selected, (NameList{"README", "readme.txt", "README"}));
  EXPECT_TRUE(View().SelectionModel()->isRowSelected(Row("README"), QModelIndex()));
  EXPECT_TRUE(View().SelectionModel()->isRowSelected(Row("readme.txt"), QModelIndex()))
      << "other items keep their states";
}

TEST_F(ViewNotifyTest, InTheProfileFolderRenameFailsAndTheTotalsStay) {
  const std::string count = View().m_strStatusCount;
  Select({"Scripted"});
  EXPECT_EQ(View().m_strStatusCount, count) << "no selection totals in the profile folder";
  EXPECT_TRUE(View().IsButtonEnabled(ID_DELETE));
  EXPECT_TRUE(View().IsButtonEnabled(ID_PROPERTIES));
  Commands().OnLabelEdit(Row("Scripted"), QStringLiteral("Renamed"));
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_EQ(host_.messageBoxes.back(), "Unable To Rename");
  EXPECT_EQ(Names(), NameList{"Scripted"});

  Connect();
  // 1000 and 2500 bytes make 3500, which is shown as 4 KB; cut off to whole units it would be 3.
  Select({"README", "readme.txt"});
  EXPECT_EQ(View().m_strStatusCount, "2 object(s) selected");
  EXPECT_EQ(View().m_strStatusSize, "4 KB");
}

TEST_F(ViewNotifyTest, AbortShowsTheConnectingWindowUntilItsCancelAndLeavesTheAbortRequest) {
  // Clears the request first, so that the last check speaks of this key press and not of something
  // earlier.
  session_->ClearAbort();
  std::string shown;
  uitest::WhenModal([&shown](QWidget& dlg) {
    shown = dlg.objectName().toStdString();
    uitest::Control<QPushButton>(&dlg, IDCANCEL)->click();
  });
  QTest::keyClick(View().TreeView(), Qt::Key_Escape);
  EXPECT_EQ(shown, "179");
  EXPECT_FALSE(session_->AbortRequested());
}

// In the middle of a transfer Esc stops it, as the progress window's Cancel does, and opens
// no window over it.
TEST_F(ViewNotifyTest, EscWhileTheEngineIsBusyCancelsInsteadOfOpeningAWindow) {
  session_->ClearAbort();
  // Stands in for a running transfer: the view sees a busy engine although nothing is being sent.
  // It is set back right after the key press, before the checks.
  session_->m_nBusy = 1;
  std::string shown;
  // No window is expected, so this is a plain look instead of WhenModal(). Should one open all the
  // same, it is noted and closed, and the test fails by its name instead of hanging.
  QTimer::singleShot(0, [&shown] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      shown = modal->objectName().toStdString();
      modal->close();
    }
  });
  QTest::keyClick(View().TreeView(), Qt::Key_Escape);
  session_->m_nBusy = 0;
  EXPECT_TRUE(session_->AbortRequested());
  EXPECT_EQ(shown, "");
}

// The counterpart of the cancelled wizard in the profile folder, which fills that folder again.
// With a connection up, cancelling must not put the profiles in place of the remote rows.
TEST_F(ViewNotifyTest, TheConnectionWizardWhileConnectedLeavesTheRemoteListing) {
  Connect();
  const NameList names = Names();
  uitest::WhenModal([](QWidget& sheet) {
    if (auto* dlg = qobject_cast<QDialog*>(&sheet)) dlg->reject();
  });
  View().RunCommand(ID_CONNECTION_WIZARD);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(session_->m_bConnected, 1);
}

// The commands whose sheets other parts of the program provide open them for the item or the
// state at hand; a cancelled sheet leaves the list as it was.
struct SheetCase {
  const char* name;
  bool connected;
  // The row to select before the command, or an empty string to select nothing.
  const char* select;
  int command;
  // The sheet's exact window title. The profile's has a blank before its hyphen and the file's has
  // none.
  const char* caption;
};

void PrintTo(const SheetCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewNotifySheetTest : public ViewNotifyTest,
                            public ::testing::WithParamInterface<SheetCase> {};

TEST_P(ViewNotifySheetTest, TheCommandOpensItsSheet) {
  const SheetCase& c = GetParam();
  if (c.connected) Connect();
  // Looks at the first character, which is the terminating zero for an empty string.
  if (*c.select) Select({c.select});
  const NameList names = Names();
  std::string caption;
  // Put in place before the command, which returns once the sheet is closed. Rejecting the sheet
  // is the cancel after which the rows and the connection must be unchanged.
  uitest::WhenModal([&caption](QWidget& sheet) {
    caption = sheet.windowTitle().toStdString();
    if (auto* dlg = qobject_cast<QDialog*>(&sheet)) dlg->reject();
  });
  View().RunCommand(c.command);
  EXPECT_EQ(caption, c.caption);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(session_->m_bConnected, c.connected ? 1 : 0);
}

// One command can lead to different sheets: ID_PROPERTIES opens the profile's sheet in the profile
// folder and the file's sheet while connected. ID_NEW opens the wizard here, whereas in a remote
// folder it asks for a folder name.
INSTANTIATE_TEST_SUITE_P(
    Commands, ViewNotifySheetTest,
    ::testing::Values(
        SheetCase{"NewInTheProfileFolder", false, "", ID_NEW, "Connection Wizard"},
        SheetCase{"WizardInTheProfileFolder", false, "", ID_CONNECTION_WIZARD, "Connection Wizard"},
        SheetCase{"ProfileProperties", false, "Scripted", ID_PROPERTIES, "Scripted -Properties"},
        SheetCase{"Preferences", false, "", ID_PREFERENCES, "Program Options"},
        SheetCase{"FileProperties", true, "README", ID_PROPERTIES, "README-Properties"},
        SheetCase{"Permissions", true, "README", ID_CHMOD, "README Permissions"},
        SheetCase{"TransferMode", true, "", ID_TRANSFER_MODE, "Transfer Mode"},
        SheetCase{"Find", true, "", ID_FIND, "Find:"}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

}  // namespace
