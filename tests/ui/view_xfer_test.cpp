// Transfers started from the view against a real server: the Download and Upload commands,
// the double-click download with the viewer, and the drag-out's fetch at drop time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "dialogs/file_exists_dlg.h"
#include "listing/file_types.h"
#include "tests/ui/ui_test_util.h"
#include "tests/ui/view_xfer_fixture.h"
#include "view/direct_save.h"
#include "view/drag_out.h"

namespace {

using namespace xfertest;

// These tests put files on the server's disk, connect, select rows and run a command, then compare
// the local disk, the server's disk and its log. Files are written before Connect, or followed by
// Reload, so that the list shows them. The chooser and viewer hooks stand in for dialogs and
// programs, and WhenModal is armed before the command because a modal dialog holds the call until
// it closes. Removing a server file after the listing makes a transfer of a listed row fail. Many
// tests also check that the busy and download marks are back at rest, since later commands read
// the same view and session.
class ViewXferTest : public XferTest {};

TEST_F(ViewXferTest, DownloadStoresEachSelectedFileUnderItsRemoteNameInTheChosenFolder) {
  if (!server_) return;
  // b mixes CRLF and bare LF, so a conversion of line ends in either direction would show in the
  // comparison. c is never selected and must not arrive.
  const std::string a = BinaryBytes(70000, 1), b = "line one\r\nline two\n", c = "other";
  server().writeFile("a.bin", a);
  server().writeFile("b.txt", b);
  server().writeFile("c.dat", c);
  Connect();
  Select({"a.bin", "b.txt"});
  std::string title, names;
  const fs::path target = dir_ / "chosen";
  fs::create_directories(target);
  // The hook answers in place of the folder dialog. It captures locals by reference, so it is good
  // only while this test runs.
  TheTransferHooks().chooseDownloadFolder =
      [&](QWidget*, const std::string& t, const std::string& folder,
          const std::string& n) -> std::optional<std::string> {
    title = t;
    names = n;
    EXPECT_EQ(folder, (dir_ / "local").string());
    return target.string();
  };
  ASSERT_TRUE(View().RunCommand(ID_DOWNLOAD));
  EXPECT_EQ(title, "Download Selected Files");
  // The names are joined in row order, not in the order of selection, so the expected string
  // depends on how the list sorts the two files.
  EXPECT_EQ(names, Row("a.bin") < Row("b.txt") ? "a.bin,b.txt" : "b.txt,a.bin");
  EXPECT_EQ(ReadFile(target / "a.bin"), a);
  EXPECT_EQ(ReadFile(target / "b.txt"), b);
  EXPECT_FALSE(fs::exists(target / "c.dat"));
  // The command must be usable again after the transfer; a view that has no action for it also
  // passes.
  EXPECT_TRUE(View().IsButtonEnabled(ID_DOWNLOAD) || !View().Action(ID_DOWNLOAD));
  EXPECT_EQ(View().m_bFileDownload, 0);
}

TEST_F(ViewXferTest, DownloadThroughTheFileDialogUsesTheFolderOpenWhenOkIsPressed) {
  if (!server_) return;
  server().writeFile("one.bin", BinaryBytes(3000, 2));
  Connect();
  Select({"one.bin"});
  const fs::path target = dir_ / "picked";
  fs::create_directories(target);
  QString shownTitle, shownName, okText;
  // This has to be armed before OnDownload, which does not return until the dialog is closed.
  uitest::WhenModal([&](QWidget& w) {
    auto* dlg = qobject_cast<QFileDialog*>(&w);
    ASSERT_NE(dlg, nullptr);
    shownTitle = dlg->windowTitle();
    okText = dlg->labelText(QFileDialog::Accept);
    // The lookup goes by the object name inside Qt's own file dialog. If the field is not found,
    // shownName stays empty and the comparison below fails.
    if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      shownName = edit->text();
    dlg->setDirectory(QString::fromStdString(target.string()));
    // QFileDialog makes accept protected, so the call goes through QDialog, where it is public. It
    // is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dlg)->accept();
  });
  OnDownload(View());
  EXPECT_EQ(shownTitle, QStringLiteral("Download File:"));
  EXPECT_EQ(okText, QStringLiteral("Download"));
  EXPECT_EQ(shownName, QStringLiteral("one.bin"));
  EXPECT_EQ(ReadFile(target / "one.bin"), BinaryBytes(3000, 2));
}

// A selected folder comes whole, beside the selected files, into the chosen folder.
TEST_F(ViewXferTest, DownloadOfASelectedFolderFetchesItWhole) {
  if (!server_) return;
  server().writeFile("docs/a.txt", "a");
  server().writeFile("docs/sub/b.bin", BinaryBytes(5000, 3));
  // An empty folder has no file that would create it on the way, so it arrives only if the folder
  // itself is made.
  server().makeDir("docs/empty");
  server().writeFile("top.txt", "top");
  server().writeFile("other/no.txt", "no");
  Connect();
  Select({"docs", "top.txt"});
  const fs::path target = dir_ / "chosen";
  fs::create_directories(target);
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) {
    return std::optional<std::string>{target.string()};
  };
  // Messages to the user are read from stderr in these tests. The capture starts just before the
  // command so that output from connecting is not counted.
  testing::internal::CaptureStderr();
  OnDownload(View());
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines, "") << "nothing to report";
  EXPECT_EQ(ReadFile(target / "docs" / "a.txt"), "a");
  EXPECT_EQ(ReadFile(target / "docs" / "sub" / "b.bin"), BinaryBytes(5000, 3));
  EXPECT_TRUE(fs::is_directory(target / "docs" / "empty"));
  EXPECT_EQ(ReadFile(target / "top.txt"), "top");
  EXPECT_FALSE(fs::exists(target / "other"));
  EXPECT_FALSE(fs::exists(fs::path(plat::PrivateTempDir()) / "docs"))
      << "not by way of the temporary folder";
  // Fetching docs and docs/sub may move the session about on the server. The directory is asked
  // for afresh, so the check covers where the session stands now, not a remembered value.
  Session().GetCurrentDir();
  EXPECT_EQ(Session().m_szCurDir, "/");
}

// Many selected files and a folder share the connections: each arrives whole, and the extra
// sessions logged in beside the window's.
TEST_F(ViewXferTest, SeveralFilesAndAFolderComeOverSeveralConnections) {
  if (!server_) return;
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) {
    names.push_back("f" + std::to_string(i) + ".bin");
    // Size and seed both depend on i, from 3000 bytes for i = 0 to 17955 for i = 15, so a file
    // stored under another one's name cannot pass.
    server().writeFile(names.back(), BinaryBytes(3000 + 997 * i, i));
  }
  server().writeFile("docs/a.txt", "a");
  server().writeFile("docs/sub/b.bin", BinaryBytes(5000, 3));
  server().makeDir("docs/empty");
  ProgramSettings().nConnections = 3;
  Connect();
  std::vector<std::string> selected = names;
  selected.push_back("docs");
  Select(selected);
  const fs::path target = dir_ / "chosen";
  fs::create_directories(target);
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) {
    return std::optional<std::string>{target.string()};
  };
  testing::internal::CaptureStderr();
  OnDownload(View());
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(ReadFile(target / names[i]), BinaryBytes(3000 + 997 * i, i)) << names[i];
  EXPECT_EQ(ReadFile(target / "docs" / "sub" / "b.bin"), BinaryBytes(5000, 3));
  EXPECT_TRUE(fs::is_directory(target / "docs" / "empty"));
  EXPECT_EQ(lines, "") << "nothing to report";
  // Two logins mean the window's own session and at least one more. The test does not demand that
  // all three allowed connections were opened.
  EXPECT_GE(server().waitForLog("logged in", 2), 2) << server().log();
  Session().GetCurrentDir();
  EXPECT_EQ(Session().m_szCurDir, "/");
  // The session must not keep pointing at the shared queue once the transfer is over.
  EXPECT_EQ(Session().m_pQueue, nullptr);
}

// Upload of a local file whose name the list shows already, answered in dialog 267.
struct UploadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Otherwise the control id of the radio button to click, which is also the dialog's constant for
  // that answer.
  int choice;  // 0: Cancel
  // The content of up.txt on the server afterwards, whatever other file the answer created.
  const char* remoteAfter;
  // True if the answer adds a row to the list, as a new name does; replacing or appending reuses
  // the row already there.
  bool newItem;
};

class UploadExistsTest : public XferTest, public testing::WithParamInterface<UploadCase> {};

TEST_P(UploadExistsTest, TheFileExistsAnswerDecidesWhatTheServerHolds) {
  if (!server_) return;
  const UploadCase& c = GetParam();
  server().writeFile("up.txt", "abcde");
  Connect();
  const int itemsBefore = View().Model().rowCount();
  const fs::path local = dir_ / "local" / "up.txt";
  // The local file has 8 bytes and the remote one 5, with no character in common, so the result
  // shows which bytes came from where.
  WriteFile(local, "12345678");
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string& title,
                                            const std::string&) -> std::optional<std::string> {
    EXPECT_EQ(title, "Upload:");
    return local.string();
  };
  bool dialogShown = false;
  uitest::WhenModal([&](QWidget& w) {
    auto* dlg = qobject_cast<CFileExistsDlg*>(&w);
    ASSERT_NE(dlg, nullptr);
    dialogShown = true;
    if (c.choice == 0) {
      dlg->reject();
      return;
    }
    // The button is clicked rather than set, so that the dialog's own handlers run before the name
    // field is used.
    uitest::Control<QRadioButton>(dlg, c.choice)->click();
    // Only a rename needs more than the button: control 1052 takes the new name.
    if (c.choice == CFileExistsDlg::kRename)
      uitest::Control<QLineEdit>(dlg, 1052)->setText(QStringLiteral("renamed.txt"));
    dlg->accept();
  });
  OnUpload(View());
  EXPECT_TRUE(dialogShown);
  EXPECT_EQ(server().readFile("up.txt"), c.remoteAfter);
  if (c.choice == CFileExistsDlg::kRename) {
    EXPECT_EQ(server().readFile("renamed.txt"), "12345678");
  }
  // Append resumes instead of adding the whole file: the listed size is 5, so the first 5 local
  // bytes are skipped and only "678" is sent. "abcde" becomes "abcde678" and the log shows 3
  // bytes.
  if (c.choice == CFileExistsDlg::kAppend) {
    EXPECT_NE(server().log().find("APPE "), std::string::npos) << server().log();
    EXPECT_EQ(server().waitForLog("up.txt completed=1 bytes=3", 1), 1) << "from the listed size";
  }
  // The model is compared with its row count before the upload, so a duplicate row for a replaced
  // file would fail here.
  EXPECT_EQ(View().Model().rowCount(), itemsBefore + (c.newItem ? 1 : 0));
  // The list shows what the server holds now.
  const int row = Row("up.txt");
  ASSERT_GE(row, 0);
  // The size column must follow the upload: 8 after an overwrite or an append, still 5 after a
  // rename or a cancel, because up.txt itself is then untouched.
  EXPECT_EQ(View().Model().Record(row).szSize, std::to_string(std::string(c.remoteAfter).size()));
  // The append mark must be cleared after each answer, or a later upload in the same session could
  // append when it should replace.
  EXPECT_EQ(Session().m_bAppend, 0);
}

// The lambda at the end names each instance after its row, so a failure report tells which answer
// went wrong.
INSTANTIATE_TEST_SUITE_P(
    Answers, UploadExistsTest,
    testing::Values(UploadCase{"Overwrite", CFileExistsDlg::kOverwrite, "12345678", false},
                    UploadCase{"AppendFromTheListedSize", CFileExistsDlg::kAppend, "abcde678",
                               false},
                    UploadCase{"Rename", CFileExistsDlg::kRename, "abcde", true},
                    UploadCase{"Cancel", 0, "abcde", false}),
    [](const testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

TEST_F(ViewXferTest, UploadOfANewNameAddsItAndAFailedStoreShowsTheReply) {
  if (!server_) return;
  Connect();
  const fs::path local = dir_ / "local" / "fresh.bin";
  WriteFile(local, BinaryBytes(5000, 3));
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string&, const std::string&) {
    return std::optional<std::string>(local.string());
  };
  // No dialog handler is armed here: the name is not in the list, so no question is expected.
  OnUpload(View());
  EXPECT_EQ(server().readFile("fresh.bin"), BinaryBytes(5000, 3));
  EXPECT_GE(Row("fresh.bin"), 0);

  // A store the server refuses (the name is a folder there): its reply line is shown.
  server().makeDir("clash.bin");
  // The folder was made behind the list's back. Without the reload the name would not be known,
  // and the dialog handled below would not be asked for.
  Reload();
  const fs::path clash = dir_ / "local" / "clash.bin";
  WriteFile(clash, "data");
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string&, const std::string&) {
    return std::optional<std::string>(clash.string());
  };
  uitest::WhenModal([&](QWidget& w) {
    uitest::Control<QRadioButton>(&w, CFileExistsDlg::kOverwrite)->click();
    static_cast<QDialog&>(w).accept();
  });
  // Started after the reload, so that only the messages of this upload are looked at.
  testing::internal::CaptureStderr();
  OnUpload(View());
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(fs::is_directory(server().path("clash.bin")));
  // The upload went to a temporary name; the folder in the way refused the rename.
  EXPECT_NE(lines.find("Ferrow: Unable To Replace clash.bin: 5"), std::string::npos) << lines;
}

// ---- Double-click ------------------------------------------------------------------------

// An environment variable set for one test and put back afterwards.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::string& value) : m_name(name) {
    // m_old stays empty if the variable was not set, which lets the destructor tell an unset
    // variable from one set to an empty string.
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* m_name;
  // The earlier value is copied, because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> m_old;
};

// Each test starts with doc.txt on the server and in the list. The tests differ in the two
// double-click settings and in the program that the hook gives for opening the file.
class DoubleClickTest : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    if (!server_ || !app_) return;
    server().writeFile("doc.txt", content_);
    Connect();
  }
  // The mixed line ends make any text conversion during the download visible.
  const std::string content_ = "the document\r\nwith two lines\n";
};

TEST_F(DoubleClickTest, SaveOnlyKeepsTheFileInTheLocalFolderOfTheConnection) {
  if (!server_) return;
  // The two settings choose the route together: saving decides which folder receives the file,
  // viewing decides whether a program is asked for at all.
  ProgramSettings().bSaveOnDoubleClick = 1;
  ProgramSettings().bViewOnDoubleClick = 0;
  View().m_strLocalDir = (dir_ / "local").string();
  bool opened = false;
  // The hook must not be called here. It still returns a harmless command, so that a wrong call
  // shows up as a failed check and not as a started viewer.
  TheTransferHooks().openCommand = [&](const std::string&, const std::string&) {
    opened = true;
    return std::vector<std::string>{"/bin/true"};
  };
  OpenRemoteFile(View(), Row("doc.txt"));
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc.txt"), content_);
  EXPECT_FALSE(opened);
  EXPECT_EQ(View().m_bFileDownload, 0);
}

TEST_F(DoubleClickTest, ViewOnlyOpensTheTemporaryCopyAndRemovesItWhenTheProgramEnds) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 0;
  ProgramSettings().bViewOnDoubleClick = 1;
  const fs::path seen = dir_ / "seen.txt";
  std::string typeAsked, pathGiven;
  TheTransferHooks().openCommand = [&](const std::string& type, const std::string& path) {
    typeAsked = type;
    pathGiven = path;
    // The hook returns the program and its arguments. Using cp as the viewer leaves a copy that
    // outlives the temporary file and proves that the file was complete when the program ran.
    return std::vector<std::string>{"cp", path, seen.string()};
  };
  OpenRemoteFile(View(), Row("doc.txt"));
  // The type is asked for as the extension with its dot, in capitals, though the file name is in
  // small letters.
  EXPECT_EQ(typeAsked, ".TXT");
  EXPECT_EQ(pathGiven, (TempDir() / "doc.txt").string());
  EXPECT_EQ(ReadFile(seen), content_) << "the program got the downloaded file";
  EXPECT_FALSE(fs::exists(TempDir() / "doc.txt")) << "the temporary copy is gone";
}

TEST_F(DoubleClickTest, TheProgramRegisteredOnTheDesktopOpensTheFile) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 0;
  ProgramSettings().bViewOnDoubleClick = 1;
  // A desktop entry of our own, the default for text files of this user.
  const fs::path seen = dir_ / "seen by desktop.txt";
  // The entry lies under applications in the data folder and the default under the config folder,
  // where the desktop lookup searches once the two variables below point there. The output path
  // holds spaces, hence the quotes in Exec; %f stands for the opened file.
  WriteFile(dir_ / "data/applications/ferrow-test-viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Ferrow Test Viewer\nExec=/bin/cp %f \"" +
                seen.string() + "\"\nMimeType=text/plain;\n");
  WriteFile(dir_ / "config/mimeapps.list",
            "[Default Applications]\ntext/plain=ferrow-test-viewer.desktop\n");
  // Both settings must be in place before the command line is asked for, and their destructors
  // restore the environment even when the test is skipped.
  EnvSetting data("XDG_DATA_HOME", (dir_ / "data").string());
  EnvSetting config("XDG_CONFIG_HOME", (dir_ / "config").string());
  const std::string line = TypeOpenCommandLine(".TXT");
  // Desktop programs may be read once per process. If another test caused that reading before the
  // variables were set, this entry cannot be found and the test has nothing to check.
  if (line.find("ferrow") == std::string::npos && line.find(seen.string()) == std::string::npos)
    GTEST_SKIP() << "the desktop's programs were read earlier in this process: " << line;
  OpenRemoteFile(View(), Row("doc.txt"));
  EXPECT_EQ(ReadFile(seen), content_);
  EXPECT_FALSE(fs::exists(TempDir() / "doc.txt"));
}

TEST_F(DoubleClickTest, SaveAndViewGivesTheProgramTheSavedFileAndKeepsIt) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 1;
  ProgramSettings().bViewOnDoubleClick = 1;
  View().m_strLocalDir = (dir_ / "local").string();
  std::string pathGiven;
  TheTransferHooks().openCommand = [&](const std::string&, const std::string& path) {
    pathGiven = path;
    return std::vector<std::string>{"/bin/true", path};
  };
  OpenRemoteFile(View(), Row("doc.txt"));
  // With saving on, the program gets the saved file itself and not a temporary copy, so the file
  // must still be there after the program has ended.
  EXPECT_EQ(pathGiven, (dir_ / "local" / "doc.txt").string());
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc.txt"), content_);
}

TEST_F(DoubleClickTest, AProgramThatStaysOpenDoesNotHoldTheWindowAndItsCopyGoesWhenItEnds) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 0;
  ProgramSettings().bViewOnDoubleClick = 1;
  const fs::path fifo = dir_ / "viewer.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TheTransferHooks().openCommand = [&](const std::string&, const std::string&) {
    // The fifo is passed as $0 of the shell command. The shell stays blocked until someone opens
    // the pipe for writing and sends a line, so the test decides when the viewer ends.
    return std::vector<std::string>{"/bin/sh", "-c", "read line < \"$0\"", fifo.string()};
  };
  // A short limit makes OpenRemoteFile return while the program still runs; without it the test
  // would wait for a program that waits for the test.
  SetViewerWaitLimit(100);
  OpenRemoteFile(View(), Row("doc.txt"));
  EXPECT_TRUE(fs::exists(TempDir() / "doc.txt")) << "the program still runs";
  // Let the program end: it waits for a line on the pipe.
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    // Opening a pipe for writing without blocking fails until a reader has it open, so this is
    // tried again until the shell has got that far. A blocking open would stop the event loop
    // instead.
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) uitest::RunLoop(10);
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x\n", 2), 2);
  ::close(fd);
  // The copy is removed once the end of the program is noticed, which needs the event loop, so the
  // loop is run in short steps until the file is gone.
  for (int i = 0; i < 500 && fs::exists(TempDir() / "doc.txt"); ++i) uitest::RunLoop(10);
  EXPECT_FALSE(fs::exists(TempDir() / "doc.txt"));
}

TEST_F(DoubleClickTest, AProgramThatCannotStartLeavesTheDownloadedFile) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 0;
  ProgramSettings().bViewOnDoubleClick = 1;
  TheTransferHooks().openCommand = [&](const std::string&, const std::string& path) {
    // Nothing exists at this path, so the process cannot start. The downloaded file then stays
    // where it is instead of being removed as after a viewer that ended.
    return std::vector<std::string>{(dir_ / "no-such-program").string(), path};
  };
  OpenRemoteFile(View(), Row("doc.txt"));
  EXPECT_EQ(ReadFile(TempDir() / "doc.txt"), content_);
}

TEST_F(DoubleClickTest, AFailedDownloadOpensNothing) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 1;
  ProgramSettings().bViewOnDoubleClick = 1;
  View().m_strLocalDir = (dir_ / "local").string();
  WriteFile(dir_ / "local" / "doc.txt", "an older copy");
  // The row stays in the list, so the double-click is accepted and the failure comes from the
  // server during the download.
  fs::remove(server().path("doc.txt"));
  bool opened = false;
  TheTransferHooks().openCommand = [&](const std::string&, const std::string&) {
    opened = true;
    return std::vector<std::string>{"/bin/true"};
  };
  // Even when the user lets it replace the older copy.
  uitest::WhenModal([](QWidget& w) {
    uitest::Control<QRadioButton>(&w, CFileExistsDlg::kOverwrite)->click();
    qobject_cast<QDialog*>(&w)->accept();
  });
  OpenRemoteFile(View(), Row("doc.txt"));
  EXPECT_FALSE(opened);
  // The user agreed to the overwrite, yet the older copy must survive: it may be replaced only by
  // a download that succeeded.
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc.txt"), "an older copy");
}

// ---- Drag-out ----------------------------------------------------------------------------

class DragOutTest : public XferTest {};

// This makes the same request as a drop target. Calling urls() is not a plain read: after the drop
// it starts the fetch and returns only when that is over.
std::vector<std::string> LocalFilesOf(const QMimeData& data) {
  std::vector<std::string> paths;
  for (const QUrl& url : data.urls()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

TEST_F(DragOutTest, NothingIsFetchedDuringTheDragAndEverythingAtTheDrop) {
  if (!server_) return;
  server().writeFile("one.bin", BinaryBytes(40000, 4));
  server().writeFile("two.txt", "two\r\n");
  server().writeFile("tree/top.txt", "top");
  server().writeFile("tree/sub/deep.bin", BinaryBytes(9000, 5));
  server().makeDir("tree/empty");
  server().writeFile("left.txt", "not dragged");
  Connect();
  Select({"one.bin", "two.txt", "tree"});
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  bool dropped = false;
  // The check stands in for the real drag and drop state, so the test can move from dragging to
  // dropped without a mouse.
  data->SetDroppedCheck([&] { return dropped; });
  EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/uri-list")});

  // While dragging: the paths only.
  std::vector<std::string> during = LocalFilesOf(*data);
  // The paths come in list order, so they are sorted before the comparison.
  std::sort(during.begin(), during.end());
  const std::vector<std::string> expected = {(TempDir() / "one.bin").string(),
                                             (TempDir() / "tree").string(),
                                             (TempDir() / "two.txt").string()};
  EXPECT_EQ(during, expected);
  EXPECT_FALSE(data->Fetched());
  // The paths are promised before anything exists at them; during the drag not even an empty
  // folder may be created.
  EXPECT_TRUE(TreeOf(TempDir()).empty());

  // The drop target asks after the drop.
  dropped = true;
  std::vector<std::string> after = LocalFilesOf(*data);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(data->Fetched());
  EXPECT_EQ(ReadFile(TempDir() / "one.bin"), BinaryBytes(40000, 4));
  EXPECT_EQ(ReadFile(TempDir() / "two.txt"), "two\r\n");
  // Comparing whole trees covers the nested file and the empty folder, and also catches anything
  // extra.
  EXPECT_EQ(TreeOf(TempDir() / "tree"), TreeOf(server().path("tree")));
  EXPECT_FALSE(fs::exists(TempDir() / "left.txt"));
  EXPECT_EQ(View().m_bFileDownload, 0);

  // A second request hands the same files on without fetching again.
  const std::string logBefore = server().log();
  // A dragged folder counts as one path, so two files and a folder give three.
  EXPECT_EQ(LocalFilesOf(*data).size(), 3u);
  // An unchanged log length shows that no command reached the server.
  EXPECT_EQ(server().log().size(), logBefore.size());
}

TEST_F(DragOutTest, TheDropFetchesNothingWhileTheEngineIsBusyAndEscapeNeverFetches) {
  if (!server_) return;
  server().writeFile("one.bin", "1");
  Connect();
  Select({"one.bin"});
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  data->SetDroppedCheck([] { return true; });
  // The mark is set by hand to look like a running transfer, since a second one must not start on
  // the same session.
  Session().m_nBusy = 1;
  EXPECT_TRUE(data->urls().isEmpty());
  // A request refused because the engine is busy does not use up the fetch: once the mark is
  // cleared, the same object delivers the file.
  EXPECT_FALSE(data->Fetched());
  EXPECT_EQ(CreateDragData(View()), nullptr) << "no new drag while the engine works";
  Session().m_nBusy = 0;
  EXPECT_EQ(LocalFilesOf(*data), std::vector<std::string>{(TempDir() / "one.bin").string()});
  EXPECT_EQ(ReadFile(TempDir() / "one.bin"), "1");

  // A drag that ends without a drop (Escape) never asks after a drop: nothing is fetched.
  fs::remove(TempDir() / "one.bin");
  std::unique_ptr<CFerrowDragData> cancelled(CreateDragData(View()));
  cancelled->SetDroppedCheck([] { return false; });
  (void)cancelled->urls();
  // The object is destroyed before the check, so a fetch started by its destructor would be
  // noticed too.
  cancelled.reset();
  EXPECT_FALSE(fs::exists(TempDir() / "one.bin"));
}

TEST_F(DragOutTest, CancelDuringTheFetchGivesTheTargetNoFiles) {
  if (!server_) return;
  // 24 << 20 is 25165824 bytes, enough for the timer to fire while the copy is still under way.
  server().writeFile("big.bin", BinaryBytes(24 << 20, 6));
  server().writeFile("small.txt", "small");
  Connect();
  Select({"big.bin", "small.txt"});
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  data->SetDroppedCheck([] { return true; });
  // Cancel in the progress window, pressed while the engine copies (it pumps events then).
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [this] {
    // The abort is asked for only while the engine is busy, so a tick before or after the copy
    // leaves no request behind.
    if (Session().m_nBusy) Session().RequestAbort();
  });
  cancel.start(1);
  const QList<QUrl> urls = data->urls();
  cancel.stop();
  EXPECT_TRUE(urls.isEmpty());
  // Fetched tells that the fetch was run, not that it succeeded. After a cancel it is true with no
  // files, unlike after a refusal while busy.
  EXPECT_TRUE(data->Fetched());
  EXPECT_FALSE(fs::exists(TempDir() / "big.bin")) << "no partial file is left";
  EXPECT_FALSE(fs::exists(TempDir() / "small.txt")) << "nothing after the cancel";
}

TEST_F(DragOutTest, AFileThatFailsIsLeftOutAndAnOlderCopyIsNotHandedOn) {
  if (!server_) return;
  server().writeFile("good.txt", "good");
  server().writeFile("gone.txt", "soon gone");
  Connect();
  Select({"good.txt", "gone.txt"});
  // This leftover lies exactly where the failed download would have gone, so merely checking that
  // a file exists would hand on old content.
  WriteFile(TempDir() / "gone.txt", "stale copy of an earlier drag");
  fs::remove(server().path("gone.txt"));
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  data->SetDroppedCheck([] { return true; });
  EXPECT_EQ(LocalFilesOf(*data), std::vector<std::string>{(TempDir() / "good.txt").string()});
}

// A folder that did not arrive whole is not handed on, and the message says what is missing.
TEST_F(DragOutTest, AFolderWithAFileTheServerRefusesIsNotHandedOn) {
  if (!server_) return;
  server().writeFile("good.txt", "good");
  server().writeFile("folder/fine.txt", "fine");
  // Listed, but the server cannot open it.
  fs::create_symlink("nowhere", server().path("folder/refused.txt"));
  Connect();
  Select({"good.txt", "folder"});
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  data->SetDroppedCheck([] { return true; });
  testing::internal::CaptureStderr();
  const std::vector<std::string> handed = LocalFilesOf(*data);
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  // fine.txt can be fetched, but one missing file holds back the whole folder. The separate file
  // beside it is still handed on.
  EXPECT_EQ(handed, std::vector<std::string>{(TempDir() / "good.txt").string()});
  // A search for the text that may begin only at position 0 tests that the message starts with it.
  EXPECT_EQ(lines.rfind("Ferrow: Folder folder was not copied whole.", 0), 0) << lines;
  EXPECT_NE(lines.find("folder/refused.txt"), std::string::npos) << lines;
}

TEST_F(DragOutTest, NoDragWithoutAConnectionOrASelection) {
  if (!server_) return;
  EXPECT_EQ(CreateDragData(View()), nullptr) << "profile folder";
  server().writeFile("a.txt", "a");
  Connect();
  // The selection is cleared explicitly, so the result does not depend on what connecting may have
  // left selected.
  View().SelectionModel()->clearSelection();
  EXPECT_EQ(CreateDragData(View()), nullptr);
}

// ---- Direct save ---------------------------------------------------------------------------

std::string FileUri(const fs::path& path, const std::string& host = {}) {
  return "file://" + host +
         QUrl::toPercentEncoding(QString::fromStdString(path.string()), "/").toStdString();
}

std::string ThisHost() {
  char name[256] = {};
  // One byte is held back from the zeroed buffer, so the name ends in a zero even if it was cut
  // short.
  gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(DragOutTest, DirectSaveTakesOnlyALocalFileUriOfASafeNameInAnExistingFolder) {
  const fs::path folder = dir_ / "drop here";
  fs::create_directories(folder);
  WriteFile(folder / "plain.txt", "a file, not a folder");
  const std::string f = FileUri(folder);
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // Scheme and host match in any letter case, and a trailing zero byte or line end is dropped.
  // Decoding happens before the name is judged: "a%20b%25.txt" becomes "a b%.txt", while "%2F" and
  // "%00" would put a slash or a zero byte into the name and are refused. The last part may be an
  // existing file, but its parent must be an existing folder.
  const std::vector<Case> cases = {
      {f + "/a.txt", (folder / "a.txt").string()},
      {"file://localhost" + f.substr(7) + "/a.txt", (folder / "a.txt").string()},
      {"FILE://" + ThisHost() + f.substr(7) + "/a%20b%25.txt", (folder / "a b%.txt").string()},
      {"file://" + QByteArray::fromStdString(ThisHost()).toUpper().toStdString() + f.substr(7) +
           "/a.txt",
       (folder / "a.txt").string()},
      {f + "/a.txt" + std::string(1, '\0'), (folder / "a.txt").string()},
      {f + "/a.txt\r\n", (folder / "a.txt").string()},
      {f + "/plain.txt", (folder / "plain.txt").string()},
      {"file://elsewhere.invalid" + f.substr(7) + "/a.txt", std::nullopt},
      {"ftp://127.0.0.1" + f.substr(7) + "/a.txt", std::nullopt},
      {(folder / "a.txt").string(), std::nullopt},
      {"file://", std::nullopt},
      {"file://localhost", std::nullopt},
      {"", std::nullopt},
      {f + "/missing/a.txt", std::nullopt},
      {f + "/plain.txt/a.txt", std::nullopt},
      {f + "/", std::nullopt},
      {f + "/..", std::nullopt},
      {f + "/.", std::nullopt},
      {f + "/a%2Fb.txt", std::nullopt},
      {f + "/a%00b.txt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(xds::LocalPathOf(c.uri), c.path) << c.uri;
}

TEST_F(DragOutTest, DirectSaveIsOfferedForOneFileOnly) {
  if (!server_) return;
  server().writeFile("one.txt", "1");
  server().writeFile("two.txt", "2");
  server().makeDir("folder");
  Connect();
  const QString xdsType = QString::fromLatin1(xds::kType);
  struct Case {
    std::vector<std::string> selected;
    bool offered;
  };
  for (const Case& c : std::vector<Case>{{{"one.txt"}, true},
                                         {{"folder"}, false},
                                         {{"one.txt", "two.txt"}, false},
                                         {{"one.txt", "folder"}, false}}) {
    SCOPED_TRACE(c.selected.size());
    Select(c.selected);
    std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats().first(), QStringLiteral("text/uri-list")) << "for the others";
    EXPECT_EQ(data->formats().contains(xdsType), c.offered);
    EXPECT_EQ(data->hasFormat(xdsType), c.offered);
    EXPECT_EQ(data->hasFormat(QStringLiteral("application/octet-stream")), c.offered);
    // An answer of 0 means that direct save does not apply to this selection; for a single file
    // some answer code comes back.
    EXPECT_EQ(data->DirectSave(FileUri(dir_ / "local" / "x")) != 0, c.offered);
  }
}

TEST_F(DragOutTest, DirectSaveWritesTheWholeFileWhereTheTargetSaysOnce) {
  if (!server_) return;
  const std::string bytes = BinaryBytes(200000, 9);
  server().writeFile("data.bin", bytes);
  Connect();
  Select({"data.bin"});
  const fs::path folder = dir_ / "target";
  fs::create_directories(folder);
  // The target may name the file otherwise, and an older file there is replaced whole.
  WriteFile(folder / "renamed.bin", std::string(300000, 'x'));
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->DirectSave(FileUri(folder / "renamed.bin")), xds::kSaved);
  // The older file had 300000 bytes and the new one has 200000, so writing over it without cutting
  // it would leave 100000 old bytes. The tree comparison also shows that no helper file stays
  // beside it.
  EXPECT_EQ(TreeOf(folder), (std::map<std::string, std::string>{{"renamed.bin", bytes}}));
  EXPECT_FALSE(fs::exists(TempDir() / "data.bin")) << "not fetched to the temporary folder";
  EXPECT_EQ(View().m_bFileDownload, 0);
  // -1 means that no row is marked as being downloaded.
  EXPECT_EQ(View().m_nDownloadItem, -1);

  // Asked again: the same answer, nothing fetched again.
  const std::string logBefore = server().log();
  // The object remembers its answer, so a target that asks twice does not cause a second transfer.
  EXPECT_EQ(data->DirectSave(FileUri(folder / "renamed.bin")), xds::kSaved);
  EXPECT_EQ(server().log().size(), logBefore.size());

  // A place that is not ours to write: "F" (use the other types), nothing fetched.
  std::unique_ptr<CFerrowDragData> refused(CreateDragData(View()));
  EXPECT_EQ(refused->DirectSave("file://elsewhere.invalid/tmp/data.bin"), xds::kFallBack);
  EXPECT_EQ(server().log().size(), logBefore.size());
}

// The fallback of direct save: the file's bytes, fetched at the drop like the uri-list's.
TEST_F(DragOutTest, TheBytesOfOneFileComeOnlyAfterTheDrop) {
  if (!server_) return;
  const std::string bytes = BinaryBytes(70000, 3);
  server().writeFile("one.bin", bytes);
  Connect();
  Select({"one.bin"});
  std::unique_ptr<CFerrowDragData> data(CreateDragData(View()));
  ASSERT_NE(data, nullptr);
  bool dropped = false;
  data->SetDroppedCheck([&] { return dropped; });
  const QString type = QStringLiteral("application/octet-stream");
  EXPECT_TRUE(data->data(type).isEmpty()) << "nothing while dragging";
  EXPECT_FALSE(data->Fetched());
  dropped = true;
  // toStdString keeps the full length, zero bytes included, so binary content is compared whole.
  EXPECT_EQ(data->data(type).toStdString(), bytes);
  // The same fetch serves the uri-list.
  const std::string logBefore = server().log();
  // Asking for the bytes already stored the file in the temporary folder, so the uri-list only has
  // to name it.
  EXPECT_EQ(LocalFilesOf(*data), std::vector<std::string>{(TempDir() / "one.bin").string()});
  EXPECT_EQ(server().log().size(), logBefore.size());
}

TEST_F(DragOutTest, DirectSaveThatFailsOrIsCancelledLeavesNoFile) {
  if (!server_) return;
  server().writeFile("big.bin", BinaryBytes(24 << 20, 6));
  server().writeFile("gone.bin", "soon gone");
  Connect();
  const fs::path folder = dir_ / "target";
  fs::create_directories(folder);

  Select({"gone.bin"});
  // Removed after it was selected, so the row is valid but the server has nothing to send.
  fs::remove(server().path("gone.bin"));
  std::unique_ptr<CFerrowDragData> gone(CreateDragData(View()));
  EXPECT_EQ(gone->DirectSave(FileUri(folder / "gone.bin")), xds::kFailed);

  Select({"big.bin"});
  std::unique_ptr<CFerrowDragData> big(CreateDragData(View()));
  // While the engine works nothing starts, and the answer is not kept.
  Session().m_nBusy = 1;
  EXPECT_EQ(big->DirectSave(FileUri(folder / "big.bin")), xds::kFailed);
  Session().m_nBusy = 0;
  // The canceller must exist before DirectSave is called, because that call returns only when the
  // transfer has ended.
  CancelWhenDataFlows cancel(Frame(), Session());
  EXPECT_EQ(big->DirectSave(FileUri(folder / "big.bin")), xds::kFailed);
  // Without this check the failure could have another cause, and the cancel would not have been
  // tested.
  EXPECT_TRUE(cancel.Pressed());
  EXPECT_TRUE(TreeOf(folder).empty()) << "no partial file is left";
}

}  // namespace
