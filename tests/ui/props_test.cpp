// File properties and permissions: the mode and permission texts, the "General" and
// "Permissions" pages, and SITE CHMOD against pyftpdlib with the modes checked on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "dialogs/properties.h"
#include "dialogs/properties_pages.h"
#include "dialogs/properties_sheet.h"
#include "ftp/ftp_session.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_host.h"
#include "tests/ui/sheets_env.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

using sheetstest::Text;
using uitest::Control;
using uitest::WhenModal;

namespace {

// Follows file permissions from the listed text to the mode on disk: text to bits and back, the
// check boxes of the two pages, and the SITE CHMOD commands that a real server carries out.
// PropsServerTest connects a session and fills the remote table, whose texts the apply functions
// update after a successful change. The tests compare that table with what stat reports. Disk
// files and table rows are made separately, so a row can name a file the server does not have.
// Sheets block until closed, so their clicks are handed to WhenModal first.
struct ModeCase {
  const char* name;
  const char* perms;
  const char* type;
  const char* mode;
  const char* rewritten;
};

// GoogleTest finds this by its argument type, so a failing case prints its permission text instead
// of the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.perms;
}

class PermissionTextTest : public ::testing::TestWithParam<ModeCase> {};

// Parses the text once and writes the same bits out in two ways, as an octal number and as a new
// ten-character text. The type, not the first letter of the old text, decides whether the new one
// starts with d.
TEST_P(PermissionTextTest, ListedTextGivesTheBoxesTheModeAndTheNewText) {
  const ModeCase& c = GetParam();
  const PERMISSION_BITS bits = ParsePermissionBits(c.perms);
  EXPECT_EQ(PermissionModeText(bits), c.mode);
  EXPECT_EQ(PermissionString(bits, c.type), c.rewritten);
}

// The number has no leading zeros, so "----r--r--" gives 44. A small s or t stands for the special
// bit plus execute, a capital one for the special bit alone: "-rwsr-xr-x" is 4755 and "-rwSr--r--"
// is 4644. A letter counts only in its own place, and places missing from a short text count as
// cleared, so "-rw" gives 600.
INSTANTIATE_TEST_SUITE_P(
    Texts, PermissionTextTest,
    ::testing::Values(
        ModeCase{"Folder", "drwxr-xr-x", "Folder", "755", "drwxr-xr-x"},
        ModeCase{"File", "-rw-r--r--", ".TXT", "644", "-rw-r--r--"},
        ModeCase{"Nothing", "----------", "", "0", "----------"},
        ModeCase{"OtherExecuteOnly", "---------x", "", "1", "---------x"},
        ModeCase{"NoOwnerDigit", "----r--r--", "", "44", "----r--r--"},
        ModeCase{"SetuidKeepsExecute", "-rwsr-xr-x", "", "4755", "-rwsr-xr-x"},
        ModeCase{"SetuidWithoutExecute", "-rwSr--r--", "", "4644", "-rwSr--r--"},
        ModeCase{"SetgidFolder", "drwxrwsr-x", "Folder", "2775", "drwxrwsr-x"},
        ModeCase{"StickyKeepsExecute", "drwxrwxrwt", "Folder", "1777", "drwxrwxrwt"},
        ModeCase{"StickyWithoutExecute", "drwxrwxr-T", "Folder", "1774", "drwxrwxr-T"},
        ModeCase{"AllThreeNoBoxes", "---S--S--T", "", "7000", "---S--S--T"},
        ModeCase{"LettersInOtherPlacesAreNoBits", "-sxtwrT--s", "", "0", "----------"},
        ModeCase{"LinkBecomesFile", "lrwxrwxrwx", ".LNK", "777", "-rwxrwxrwx"},
        ModeCase{"ShortText", "-rw", "", "600", "-rw-------"},
        ModeCase{"Empty", "", "", "0", "----------"}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes a table row with fixed date, owner and group, which the General page test reads back. Only
// the type "Folder" changes the other texts: it gets an empty size, while any other type gets
// "Text Document" and 12.
FTP_ENTRY Entry(const std::string& name, const std::string& perms, const std::string& type) {
  FTP_ENTRY e;
  e.szName = name;
  e.szType = type;
  e.szTypeName = type == "Folder" ? "Folder" : "Text Document";
  e.szSize = type == "Folder" ? "" : "12";
  e.szDate = "Jan  2 09:00";
  e.szPerms = perms;
  e.szOwner = "bob";
  e.szGroup = "staff";
  return e;
}

TEST(PropsPageTest, GeneralPageShowsTheItemAndItsListedBoxes) {
  CFileProperty page(Entry("notes.txt", "-rw-r-x--x", ".TXT"), "/home/bob");
  const std::pair<int, const char*> fields[] = {
      {1052, "notes.txt"},    {1053, "Text Document"}, {1054, "/home/bob"}, {1055, "12"},
      {1056, "Jan  2 09:00"}, {1057, "bob"},           {1058, "staff"}};
  for (const auto& [id, text] : fields) {
    auto* edit = Control<QLineEdit>(&page, id);
    ASSERT_NE(edit, nullptr) << id;
    EXPECT_TRUE(edit->isReadOnly()) << id;
    EXPECT_EQ(Text(edit), text) << id;
  }
  // The ids run read, write, execute for owner (1014 to 1016), group (1104 to 1106) and others
  // (1107 to 1109). For "-rw-r-x--x" that gives on, on, off, then on, off, on, then off, off, on.
  const int ids[9] = {1014, 1015, 1016, 1104, 1105, 1106, 1107, 1108, 1109};
  const bool checked[9] = {true, true, false, true, false, true, false, false, true};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Control<QCheckBox>(&page, ids[i])->isChecked(), checked[i]);
  EXPECT_FALSE(page.TypeIcon().isNull());
  // The two pages differ in one id: write for others is 1108 on the General page and 1114 on the
  // Permissions page. Clicking the wrong one finds no box.
  EXPECT_EQ(Control<QCheckBox>(&page, 1114), nullptr);

  CPermDlg perm("first.txt");
  EXPECT_EQ(Text(Control<QLineEdit>(&perm, 1052)), "first.txt");
  EXPECT_EQ(PermissionModeText(perm.Boxes()->Bits()), "0") << "all boxes start cleared";
  EXPECT_NE(Control<QCheckBox>(&perm, 1114), nullptr);
  EXPECT_EQ(Control<QCheckBox>(&perm, 1108), nullptr);
}

// A connected session on pyftpdlib and the remote table holding the listed items.
class PropsServerTest : public testsupport::RealServerTest, public sheetstest::SheetEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    SetUnattendedRun(true);  // a message box never waits for a click
    RealServerTest::SetUp();
    // Without a server there is no session either, which is why each server test starts with the
    // same check and returns.
    if (!server_) return;
    session_ = std::make_unique<CFtpSession>(host_);
    ASSERT_EQ(session_->ConnectSequence("127.0.0.1:" + std::to_string(server().port()),
                                        server().user(), server().password()),
              0)
        << session_->m_szLastError;
  }
  void TearDown() override {
    // The session was built on host_, so it says goodbye and is destroyed while the host and the
    // environment still exist.
    if (session_) session_->Quit();
    session_.reset();
    TearDownEnv();
  }
  // Files on disk with the modes given; rows in the remote table.
  void MakeRows(const std::vector<std::pair<std::string, mode_t>>& files,
                const std::vector<std::string>& listed) {
    for (const auto& [name, mode] : files) {
      server().writeFile(name, "data");
      // The mode is set after the file is written, so the umask of the test process has no
      // influence on it.
      ASSERT_EQ(chmod(server().path(name).c_str(), mode), 0);
    }
    std::vector<FTP_ENTRY> rows;
    // Each row is listed as -rw-r--r-- whatever the mode on disk is, so a test that starts from
    // another disk mode has a table that differs from it.
    for (const auto& name : listed) rows.push_back(Entry(name, "-rw-r--r--", ".TXT"));
    TheListHelper().SetRows(ListTable::Remote, rows);
  }
  mode_t DiskMode(const std::string& name) {
    struct stat st {};
    // 07777 marks a file that stat could not find. No test here expects that mode, so a missing
    // file fails the comparison instead of passing as mode 0.
    if (stat(server().path(name).c_str(), &st) != 0) return 07777;
    // Drops the file type and keeps the nine permission bits together with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  }
  static std::string Perms(int row) { return TheListHelper().Row(ListTable::Remote, row).szPerms; }
  ScriptedHost host_;
  std::unique_ptr<CFtpSession> session_;
};

TEST_F(PropsServerTest, GeneralPageChangesTheModeAndTheListedText) {
  if (!server_) return;
  MakeRows({{"a.txt", 0644}}, {"a.txt"});
  CFileProperty page(TheListHelper().Row(ListTable::Remote, 0), session_->m_szCurDir);
  EXPECT_EQ(Text(Control<QLineEdit>(&page, 1054)), session_->m_szCurDir);
  // The result is the number of items changed, and a page whose boxes were not touched counts as
  // no change.
  EXPECT_EQ(ApplyFileProperty(page, *session_, TheListHelper(), 0), 0) << "untouched boxes";
  EXPECT_EQ(DiskMode("a.txt"), 0644u);
  // The three clicks add execute for owner, group and others: 0644 + 0100 + 0010 + 0001 = 0755.
  Control<QCheckBox>(&page, 1016)->click();  // owner execute
  Control<QCheckBox>(&page, 1106)->click();
  Control<QCheckBox>(&page, 1109)->click();
  ASSERT_EQ(ApplyFileProperty(page, *session_, TheListHelper(), 0), 1);
  EXPECT_EQ(DiskMode("a.txt"), 0755u);
  EXPECT_EQ(Perms(0), "-rwxr-xr-x");
  for (int id : {1014, 1015, 1016, 1104, 1105, 1106, 1107, 1108, 1109})
    Control<QCheckBox>(&page, id)->setChecked(false);
  ASSERT_EQ(ApplyFileProperty(page, *session_, TheListHelper(), 0), 1);
  EXPECT_EQ(DiskMode("a.txt"), 0u);
  EXPECT_EQ(Perms(0), "----------");
  // A file of mode 0 can still be changed, because chmod asks for ownership and not for permission
  // bits. Group read and read for others then give 040 + 004 = 044.
  Control<QCheckBox>(&page, 1104)->click();
  Control<QCheckBox>(&page, 1107)->click();
  ASSERT_EQ(ApplyFileProperty(page, *session_, TheListHelper(), 0), 1);
  EXPECT_EQ(DiskMode("a.txt"), 044u);
}

TEST_F(PropsServerTest, RefusedChangeShowsTheErrorAndPutsTheBoxesBack) {
  if (!server_) return;
  // The row is listed but no such file is written, so the server has to refuse the command.
  MakeRows({}, {"gone.txt"});
  SetUnattendedRun(true);
  // Capturing starts before the change is tried, since the unattended message box writes its line
  // during ApplyFileProperty.
  testing::internal::CaptureStderr();
  CFileProperty page(TheListHelper().Row(ListTable::Remote, 0), session_->m_szCurDir);
  Control<QCheckBox>(&page, 1016)->click();
  EXPECT_EQ(ApplyFileProperty(page, *session_, TheListHelper(), 0), 0);
  EXPECT_EQ(uitest::FerrowLines(testing::internal::GetCapturedStderr()),
            "Ferrow: Permissions Error: Unable To Change Permissions.  Check With Your ISP "
            "Should The Problem Presist\n");
  // After a refusal the page must again show what the server still has. A box left ticked would
  // make the page disagree with the listed text, which stays unchanged too.
  EXPECT_FALSE(Control<QCheckBox>(&page, 1016)->isChecked());
  EXPECT_EQ(page.Boxes()->Bits(), page.OpenedBits());
  EXPECT_EQ(Perms(0), "-rw-r--r--");
}

// Three selected items, the second refused: OK in "CHMOD Error:" goes on, Cancel stops.
class PermissionsRunTest : public PropsServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PermissionsRunTest, ErrorDialogDecidesWhetherTheRestIsChanged) {
  if (!server_) return;
  const bool goOn = GetParam();
  // The two real files start at 0600 although they are listed as 0644, so an item that was never
  // reached can be told from a changed one on disk.
  MakeRows({{"one.txt", 0600}, {"three.txt", 0600}}, {"one.txt", "missing.txt", "three.txt"});
  CPermDlg page("one.txt");
  // This page opens with all boxes cleared, so the clicks alone make the mode: 0400 + 0200 for the
  // owner, 0040 for the group and 0002 for others, together 0642.
  for (int id : {1014, 1015, 1104, 1114}) Control<QCheckBox>(&page, id)->click();
  int asked = 0;
  WhenModal([&asked, goOn](QWidget& w) {
    ++asked;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("CHMOD Error:"));
    auto* button = Control<QPushButton>(&w, goOn ? IDOK : IDCANCEL);
    ASSERT_NE(button, nullptr);
    button->click();
  });
  // Only successful changes are counted. After OK the run goes on to three.txt and returns 2;
  // after Cancel it stops behind one.txt and returns 1. The refused middle item keeps its listed
  // text either way.
  EXPECT_EQ(ApplyPermissions(page, *session_, TheListHelper(), {0, 1, 2}), goOn ? 2 : 1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(DiskMode("one.txt"), 0642u);
  EXPECT_EQ(DiskMode("three.txt"), goOn ? 0642u : 0600u);
  EXPECT_EQ(Perms(0), "-rw-r---w-");
  EXPECT_EQ(Perms(1), "-rw-r--r--");
  EXPECT_EQ(Perms(2), goOn ? "-rw-r---w-" : "-rw-r--r--");
}

INSTANTIATE_TEST_SUITE_P(Answers, PermissionsRunTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ok" : "Cancel"; });

// Apply sends the change and leaves the sheet open, and OK sends it again without comparing it
// with what Apply did. Two files therefore give four commands, two log lines for each file.
TEST_F(PropsServerTest, ApplyThenOkSendsTheChangeTwice) {
  if (!server_) return;
  MakeRows({{"a.txt", 0644}, {"b.txt", 0644}}, {"a.txt", "b.txt"});
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("a.txt Permissions"));
    auto* apply = Control<QPushButton>(&w, ID_APPLY_NOW);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1052)), "a.txt");
    Control<QCheckBox>(&w, 1014)->click();
    EXPECT_TRUE(apply->isEnabled()) << "a box click enables Apply";
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(w.isVisible());
    Control<QPushButton>(&w, IDOK)->click();
  });
  EXPECT_EQ(RunPermissions(nullptr, *session_, TheListHelper(), {0, 1}), IDOK);
  // Owner read is the only box ticked on a page that started empty, so the old 0644 is replaced by
  // 0400 and not added to.
  EXPECT_EQ(DiskMode("a.txt"), 0400u);
  EXPECT_EQ(DiskMode("b.txt"), 0400u);
  EXPECT_EQ(server().waitForLog("/a.txt 200", 2), 2) << server().log();
  EXPECT_EQ(server().waitForLog("/b.txt 200", 2), 2);
}

// The number of rows picks the page: two rows open Permissions with an empty name field, one row
// opens General with the item's name in the title.
TEST_F(PropsServerTest, PropertiesOfOneItemIsGeneralOfSeveralChangePermission) {
  if (!server_) return;
  MakeRows({{"a.txt", 0644}, {"b.txt", 0644}}, {"a.txt", "b.txt"});
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Change Permission:"));
    auto* tabs = w.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Permissions"));
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1052)), "");
    Control<QPushButton>(&w, IDCANCEL)->click();
  });
  EXPECT_EQ(RunProperties(nullptr, *session_, TheListHelper(), {0, 1}), IDCANCEL);
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("b.txt-Properties"));
    EXPECT_EQ(w.findChild<QTabWidget*>()->tabText(0), QStringLiteral("General"));
    Control<QCheckBox>(&w, 1016)->click();
    Control<QPushButton>(&w, IDOK)->click();
  });
  EXPECT_EQ(RunProperties(nullptr, *session_, TheListHelper(), {1}), IDOK);
  // General starts from the listed boxes, so one click on owner execute adds to them: 0644 + 0100
  // = 0744.
  EXPECT_EQ(DiskMode("b.txt"), 0744u);
  EXPECT_EQ(DiskMode("a.txt"), 0644u);
  EXPECT_EQ(server().waitForLog("SITE CHMOD", 1), 1) << "Cancel sends nothing";
}

// The listed form of a mode, as a Unix server's LIST shows it.
std::string Listed(mode_t mode, bool folder) {
  std::string text(1, folder ? 'd' : '-');
  const mode_t special[3] = {S_ISUID, S_ISGID, S_ISVTX};
  for (int g = 0; g < 3; ++g) {
    // Moves the three bits of owner, group or others to the bottom, with shifts of 6, 3 and 0.
    // Higher bits stay in the value, but the tests below look at single bits only.
    const mode_t bits = mode >> (6 - 3 * g);
    text += bits & 4 ? 'r' : '-';
    text += bits & 2 ? 'w' : '-';
    const bool x = bits & 1, s = mode & special[g];
    const char set = g == 2 ? 't' : 's';
    // The special bit takes the execute place: a small letter when execute is set too, a capital
    // when it is not. Mode 04755 starts "-rws", while 04655 would start "-rwS".
    text += s ? (x ? set : static_cast<char>(set - 'a' + 'A')) : (x ? 'x' : '-');
  }
  return text;
}

// OK on a sheet: a page nobody touched sends nothing; a changed page keeps the setuid, setgid
// and sticky bits its boxes cannot show, each item its own.
struct SheetCase {
  const char* name;
  bool general;  // "General" of one item, else "Permissions" of all
  bool folders;
  std::vector<mode_t> modes;       // on disk and as listed, one item each
  std::vector<int> clicks;         // boxes clicked before OK
  std::vector<mode_t> after;       // on disk after OK
  std::vector<std::string> texts;  // Permissions column after OK
};

// Names the case in a failure report, because the vectors would make a long and unclear dump.
void PrintTo(const SheetCase& c, std::ostream* os) {
  *os << c.name;
}

class SheetOkTest : public PropsServerTest, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(SheetOkTest, SendsOnlyAChangeAndKeepsTheBitsTheBoxesCannotShow) {
  if (!server_) return;
  const SheetCase& c = GetParam();
  std::vector<FTP_ENTRY> rows;
  std::vector<int> indexes;
  // Modes, expected modes and expected texts run side by side, one element for each item, so a
  // case needs all three at the same length.
  for (std::size_t i = 0; i < c.modes.size(); ++i) {
    const std::string name = "item" + std::to_string(i);
    if (c.folders)
      server().makeDir(name);
    else
      server().writeFile(name, "data");
    ASSERT_EQ(chmod(server().path(name).c_str(), c.modes[i]), 0);
    // The row is listed with the same mode the disk has, special bits included. The boxes cannot
    // show those bits, so this text is how a test tells the sheet about them.
    rows.push_back(Entry(name, Listed(c.modes[i], c.folders), c.folders ? "Folder" : ".TXT"));
    indexes.push_back(static_cast<int>(i));
  }
  TheListHelper().SetRows(ListTable::Remote, rows);
  WhenModal([&c](QWidget& w) {
    for (int id : c.clicks) Control<QCheckBox>(&w, id)->click();
    Control<QPushButton>(&w, IDOK)->click();
  });
  // General takes one item, so it gets row 0 only, while Permissions gets every row of the case.
  const int result = c.general ? RunProperties(nullptr, *session_, TheListHelper(), {0})
                               : RunPermissions(nullptr, *session_, TheListHelper(), indexes);
  EXPECT_EQ(result, IDOK);
  for (std::size_t i = 0; i < c.modes.size(); ++i) {
    EXPECT_EQ(DiskMode("item" + std::to_string(i)), c.after[i]) << i;
    EXPECT_EQ(Perms(static_cast<int>(i)), c.texts[i]) << i;
  }
  // A touched page sends one command for each item, and an untouched one sends none, even with
  // several items selected.
  const int sent = c.clicks.empty() ? 0 : static_cast<int>(c.modes.size());
  EXPECT_EQ(server().waitForLog("SITE CHMOD", sent), sent) << server().log();
}

// A click toggles, so on General it clears a box that was ticked: 01777 without execute for others
// is 01776, listed with a capital T. On Permissions the boxes start empty, so the two clicks mean
// 0600 for all three items, and each adds its own special bit: 04755 becomes 04600, 0644 becomes
// 0600 and 02711 becomes 02600.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetOkTest,
    ::testing::Values(
        SheetCase{"UntouchedPermissionsSendNothing",
                  false,
                  false,
                  {0644, 0644},
                  {},
                  {0644, 0644},
                  {"-rw-r--r--", "-rw-r--r--"}},
        SheetCase{"UntouchedGeneralKeepsSetuid", true, false, {04755}, {}, {04755}, {"-rwsr-xr-x"}},
        SheetCase{
            "UntouchedGeneralKeepsStickyFolder", true, true, {01777}, {}, {01777}, {"drwxrwxrwt"}},
        SheetCase{"GroupWriteKeepsSetuid", true, false, {04755}, {1105}, {04775}, {"-rwsrwxr-x"}},
        SheetCase{
            "OtherExecuteClearedKeepsSticky", true, true, {01777}, {1109}, {01776}, {"drwxrwxrwT"}},
        SheetCase{"OwnerExecuteClearedKeepsSetgid",
                  true,
                  false,
                  {02755},
                  {1016},
                  {02655},
                  {"-rw-r-sr-x"}},
        SheetCase{"PermissionsKeepEachItemsOwnBits",
                  false,
                  false,
                  {04755, 0644, 02711},
                  {1014, 1015},
                  {04600, 0600, 02600},
                  {"-rwS------", "-rw-------", "-rw---S---"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The view's selection in its sorted order reaches the records it shows.
TEST_F(PropsServerTest, ViewCommandsChangeTheSelectedItemsOfASortedList) {
  if (!server_) return;
  CFerrowView view(*session_, TheListHelper());
  MakeRows({{"c.txt", 0644}, {"a.txt", 0644}, {"b.txt", 0644}}, {"c.txt", "a.txt", "b.txt"});
  view.SortList(0);  // a.txt, b.txt, c.txt
  ASSERT_EQ(view.Model().rowCount(), 3);
  ASSERT_EQ(view.Model().Record(0).szName, "a.txt");
  // Select without a clear flag adds to the selection, so the later call for row 0 leaves c.txt
  // selected as well.
  const auto select = [&view](int row) {
    view.SelectionModel()->select(view.Model().index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  // Row 2 of the sorted view is c.txt, which is record 0 in the table. Using the view's row number
  // as a table index would change b.txt instead.
  select(2);
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("c.txt Permissions"));
    Control<QCheckBox>(&w, 1016)->click();
    Control<QPushButton>(&w, IDOK)->click();
  });
  EXPECT_EQ(RunPermissions(view, *session_, TheListHelper()), IDOK);
  EXPECT_EQ(DiskMode("c.txt"), 0100u);
  EXPECT_EQ(DiskMode("a.txt"), 0644u);
  EXPECT_EQ(TheListHelper().Row(ListTable::Remote, 0).szPerms, "---x------");

  select(0);  // a.txt and c.txt
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Change Permission:"));
    Control<QCheckBox>(&w, 1014)->click();
    Control<QPushButton>(&w, IDOK)->click();
  });
  EXPECT_EQ(RunProperties(view, *session_, TheListHelper()), IDOK);
  EXPECT_EQ(DiskMode("a.txt"), 0400u);
  // c.txt goes from 0100 to 0400: with several items the page starts empty and does not take over
  // the execute bit set before.
  EXPECT_EQ(DiskMode("c.txt"), 0400u);
  EXPECT_EQ(DiskMode("b.txt"), 0644u);

  // No answer is prepared for a sheet here, because the command has to return 0 before it opens
  // one.
  session_->m_bConnected = 0;
  EXPECT_EQ(RunPermissions(view, *session_, TheListHelper()), 0) << "nothing while not connected";
}

}  // namespace
