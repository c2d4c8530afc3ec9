// The command dialogs: captions, control ids and texts, what they open with, what each button
// returns, what they hand back; the Find rule; the help document.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <functional>
#include <memory>

#include "app/settings.h"
#include "dialogs/command_dialogs.h"
#include "tests/ui/ui_test_util.h"

using uitest::Control;
using uitest::HasLabel;
using uitest::RunModal;

namespace {

// One dialog: how to make it, what it shows, which buttons it has and what each returns.
struct DialogCase {
  // Used as the last part of the gtest name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // A factory, since the test needs a fresh dialog for each click, and since the table is built
  // when gtest registers its tests, while widgets need a running QApplication.
  std::function<std::unique_ptr<CFerrowDialog>()> make;
  const char* caption;
  const char* objectName;
  std::vector<const char*> labels;
  // Edit control: id, text at opening, read-only.
  int editId;
  const char* editText;
  bool readOnly;
  // Buttons: id, text, result of a click.
  std::vector<std::tuple<int, const char*, int>> buttons;
  int defaultButton;
};

void PrintTo(const DialogCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandDialogTest : public ::testing::TestWithParam<DialogCase> {};

// A click ends the modal run, so the loop makes a new dialog per button and repeats the text
// checks on it. The Delete row with its three buttons thus builds four dialogs, the last one for
// the close box.
TEST_P(CommandDialogTest, ShowsItsTextsAndIdsAndEachButtonReturnsItsId) {
  const DialogCase& c = GetParam();
  for (const auto& [id, text, result] : c.buttons) {
    std::unique_ptr<CFerrowDialog> dlg = c.make();
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(dlg->objectName(), QString::fromLatin1(c.objectName));
    for (const char* label : c.labels)
      EXPECT_TRUE(HasLabel(*dlg, QString::fromUtf8(label))) << label;
    auto* edit = Control<QLineEdit>(dlg.get(), c.editId);
    ASSERT_NE(edit, nullptr) << c.editId;
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.editText));
    EXPECT_EQ(edit->isReadOnly(), c.readOnly);
    auto* button = Control<QPushButton>(dlg.get(), id);
    ASSERT_NE(button, nullptr) << id;
    EXPECT_EQ(button->text(), QString::fromUtf8(text));
    // Checked in both directions: in the Delete row IDOK must be the default, while IDCANCEL and
    // IDYESTOALL must not be.
    EXPECT_EQ(button->isDefault(), id == c.defaultButton) << text;
    // The callback runs while the dialog is open; the button it clicks belongs to dlg, which
    // outlives the call.
    const int got = RunModal<CFerrowDialog>(*dlg, [button](CFerrowDialog&) { button->click(); });
    EXPECT_EQ(got, result) << text;
  }
  // The close box is Cancel.
  std::unique_ptr<CFerrowDialog> dlg = c.make();
  EXPECT_EQ(RunModal<CFerrowDialog>(*dlg, [](CFerrowDialog& d) { d.close(); }), IDCANCEL);
}

// In a button triple the first entry finds the control and the last is what the modal run must
// return. The escape \xc3\xa9 in the Delete texts is one letter in UTF-8 and ends at the dot,
// which is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, CommandDialogTest,
    ::testing::Values(
        DialogCase{"Disconnect",
                   [] { return std::make_unique<CDisconnectSheet>("ftp.example.org"); },
                   "Disconnect ?",
                   "sheet-144",
                   {"Disconnect from "},
                   1061,
                   "ftp.example.org",
                   true,
                   {{IDOK, "OK", IDOK}, {IDCANCEL, "Cancel", IDCANCEL}},
                   IDOK},
        DialogCase{"CreateFolder",
                   [] { return std::make_unique<CCreateFolderDlg>(QStringLiteral("New Folder")); },
                   "Create Folder/Directory",
                   "263",
                   {"Name of folder to be created:"},
                   1063,
                   "New Folder",
                   false,
                   {{IDOK, "Create ", IDOK}, {IDCANCEL, "Cancel", IDCANCEL}},
                   IDOK},
        DialogCase{"ChangeDirectory",
                   [] { return std::make_unique<CChangeDirDlg>(); },
                   "Change Directory",
                   "160",
                   {"Change directory to:"},
                   1051,
                   "",
                   false,
                   {{IDOK, "OK", IDOK}, {IDCANCEL, "Cancel", IDCANCEL}},
                   IDOK},
        DialogCase{"Delete",
                   [] { return std::make_unique<CDeleteDlg>("Delete caf\xc3\xa9.txt ?"); },
                   "Delete ?",
                   "165",
                   {"Delete "},
                   1067,
                   "Delete caf\xc3\xa9.txt ?",
                   true,
                   {{IDOK, "Yes", IDOK}, {IDCANCEL, "NO", IDCANCEL}, {IDYESTOALL, "Yes To All", 6}},
                   IDOK}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// The sheet holds its page in a tab widget: the sheet is named sheet-144 in the table above, the
// page inside it 144.
TEST(CommandDialogs, DisconnectIsAPageOfItsSheet) {
  CDisconnectSheet sheet("host");
  auto* tabs = sheet.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Disconnect from Server"));
  EXPECT_EQ(tabs->widget(0)->objectName(), QStringLiteral("144"));
}

TEST(CommandDialogs, TypedTextsLeaveAsUtf8AndTheDirectoryFieldHoldsAt255Characters) {
  CChangeDirDlg change;
  auto* path = Control<QLineEdit>(&change, 1051);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->maxLength(), 255);
  // setText cuts the text at maxLength, so 300 letters leave 255. The limit counts QChars while
  // Path() returns bytes; the two agree here because d is one byte in UTF-8.
  path->setText(QString(300, QLatin1Char('d')));
  EXPECT_EQ(change.Path().size(), 255u);
  path->setText(QStringLiteral("/pub/\u00fcber"));
  // The literal is split because a hex escape swallows the hex digits after it: in one piece, the
  // b and e of "ber" would be read as part of \xbc.
  EXPECT_EQ(change.Path(),
            "/pub/\xc3\xbc"
            "ber");

  CCreateFolderDlg create(QStringLiteral("New Folder"));
  auto* name = Control<QLineEdit>(&create, 1063);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(create.Name(), "New Folder");
  name->setText(QStringLiteral("R\u00e9sum\u00e9s"));
  EXPECT_EQ(create.Name(), "R\xc3\xa9sum\xc3\xa9s");
}

// ---- Transfer Mode ---------------------------------------------------------------------------

class TransferModeTest : public ::testing::Test {
 protected:
  // The settings are shared by the whole process; the reset before and after keeps the mode of one
  // test from deciding which radio is checked in the next.
  void SetUp() override { ProgramSettings() = PROGRAM_SETTINGS{}; }
  void TearDown() override { ProgramSettings() = PROGRAM_SETTINGS{}; }
  static void SetMode(char mode) {
    ProgramSettings().cTransferMode = mode;
    ProgramSettings().strTransMode = std::string(1, mode);
  }
};

// Mode X is paired with 0, which matches none of the five ids, so for it every radio must be
// unchecked.
TEST_F(TransferModeTest, OpensWithTheRadioOfTheCurrentModeChecked) {
  const std::pair<char, int> cases[] = {{'F', 1135}, {'I', 1136}, {'A', 1137},
                                        {'L', 1139}, {'P', 1138}, {'X', 0}};
  for (const auto& [mode, checked] : cases) {
    SetMode(mode);
    CTransferModeDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Transfer Mode"));
    for (int id : {1135, 1136, 1137, 1138, 1139}) {
      auto* radio = Control<QRadioButton>(&dlg, id);
      ASSERT_NE(radio, nullptr) << id;
      EXPECT_EQ(radio->isChecked(), id == checked) << mode << " radio " << id;
    }
  }
  CTransferModeDlg dlg;
  const std::pair<int, const char*> texts[] = {
      {1135, "Auto Detect"}, {1136, "Binary"}, {1137, "ASCII"}, {1139, "L8"}, {1138, "Prompt"}};
  for (const auto& [id, text] : texts)
    EXPECT_EQ(Control<QRadioButton>(&dlg, id)->text(), QString::fromLatin1(text));
}

// The dialog writes to the shared settings at the click, not at OK, so Cancel has to put back what
// was there at opening: P, then A while open, then P again. The second run starts from that P and
// ends with L.
TEST_F(TransferModeTest, AClickSetsTheModeAtOnceCancelRestoresItAndOkKeepsIt) {
  SetMode('P');
  {
    CTransferModeDlg dlg;
    const int r = RunModal<CTransferModeDlg>(dlg, [](CTransferModeDlg& d) {
      uitest::ClickRadio(Control<QRadioButton>(&d, 1137));
      EXPECT_EQ(ProgramSettings().cTransferMode, 'A') << "set while the dialog is open";
      EXPECT_EQ(ProgramSettings().strTransMode, "A");
      Control<QPushButton>(&d, IDCANCEL)->click();
    });
    EXPECT_EQ(r, IDCANCEL);
  }
  EXPECT_EQ(ProgramSettings().cTransferMode, 'P');
  EXPECT_EQ(ProgramSettings().strTransMode, "P");

  CTransferModeDlg dlg;
  const int r = RunModal<CTransferModeDlg>(dlg, [](CTransferModeDlg& d) {
    uitest::ClickRadio(Control<QRadioButton>(&d, 1139));
    Control<QPushButton>(&d, IDOK)->click();
  });
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(ProgramSettings().cTransferMode, 'L');
  EXPECT_EQ(ProgramSettings().strTransMode, "L");
}

// ---- Find ------------------------------------------------------------------------------------

struct FindCase {
  const char* name;
  std::vector<const char*> items;
  const char* text;
  // Index of the previous hit, or -1 when there is none; the search begins at the item after it.
  int last;
  int expected;
};
void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.name;
}

class FindNextItemTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindNextItemTest, FindsTheNextItemBeginningWithTheTextWrapping) {
  const FindCase& c = GetParam();
  std::vector<QString> items;
  for (const char* item : c.items) items.push_back(QString::fromUtf8(item));
  EXPECT_EQ(FindNextItem(items, QString::fromUtf8(c.text), c.last), c.expected);
}

// For the text rea, ignoring case, items 0, 2 and 4 match; area at 1 contains it but does not
// begin with it.
const std::vector<const char*> kFindItems = {"README", "area", "Readme.txt", "bin", "reason"};

// After hit 2 the search passes bin and finds reason at 4; after hit 4 it wraps to README at 0.
// For bi with last 3 it goes through 4, 0, 1 and 2 and comes back to bin, so a full round includes
// the last hit. An empty text finds nothing, although every string begins with it.
INSTANTIATE_TEST_SUITE_P(
    Table, FindNextItemTest,
    ::testing::Values(FindCase{"FirstFromTheTop", kFindItems, "rea", -1, 0},
                      FindCase{"NextAfterTheLast", kFindItems, "rea", 0, 2},
                      FindCase{"SkipsAContainingName", kFindItems, "rea", 2, 4},
                      FindCase{"WrapsToTheTop", kFindItems, "rea", 4, 0},
                      FindCase{"CaseIgnored", kFindItems, "BIN", -1, 3},
                      FindCase{"OnlyOneMatchFindsItAgain", kFindItems, "bi", 3, 3},
                      FindCase{"NoMatch", kFindItems, "zzz", 1, -1},
                      FindCase{"EmptyText", kFindItems, "", -1, -1},
                      FindCase{"EmptyList", {}, "a", -1, -1},
                      FindCase{"LastOutOfRangeStartsAtTheTop", kFindItems, "rea", 99, 0}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(SearchSheet, EachFindHighlightsTheNextMatchAndANoMatchStartsOverAtTheTop) {
  std::vector<QString> items = {QStringLiteral("README"), QStringLiteral("x"),
                                QStringLiteral("reading")};
  std::vector<int> highlighted;
  // The sheet takes its items from the first callback and reports the row of a hit to the second.
  // Both refer to locals of the test, which therefore have to outlive the sheet.
  CSearchSheet sheet([&items] { return items; }, [&](int row) { highlighted.push_back(row); });
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Find:"));
  auto* text = Control<QLineEdit>(&sheet, 1171);
  auto* find = Control<QPushButton>(&sheet, 1173);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->text(), QStringLiteral("Find"));
  EXPECT_TRUE(find->isDefault());
  EXPECT_FALSE(Control<QPushButton>(&sheet, IDOK)->isDefault()) << "Return means Find";

  const int r = RunModal<CSearchSheet>(sheet, [&](CSearchSheet& s) {
    text->setText(QStringLiteral("rea"));
    // Return in the text field has to press Find and not close the sheet through OK; it gives the
    // first recorded row.
    QTest::keyClick(text, Qt::Key_Return);
    find->click();
    find->click();
    EXPECT_TRUE(s.isVisible()) << "the page stays open for the next search";
    text->setText(QStringLiteral("nothing"));
    find->click();
    // The miss adds no row to highlighted and clears the last hit, so the next search begins at
    // the top.
    EXPECT_EQ(s.LastFound(), -1);
    text->setText(QStringLiteral("rea"));
    find->click();
    Control<QPushButton>(&s, IDOK)->click();
  });
  EXPECT_EQ(r, IDOK);
  // Return finds 0, the first click 2, the second wraps to 0. The final 0 proves the restart after
  // the miss: had the sheet kept hit 0, the next match would have been 2.
  EXPECT_EQ(highlighted, (std::vector<int>{0, 2, 0, 0}));
}

// ---- Help --------------------------------------------------------------------------------

TEST(HelpTopics, TheHelpWindowShowsTheBuiltInHelpDocument) {
  ProgramSettings() = PROGRAM_SETTINGS{};
  const QString doc = HelpDocument();
  EXPECT_TRUE(doc.contains(QStringLiteral("<html"))) << doc.left(80).toStdString();
  EXPECT_TRUE(doc.contains(QStringLiteral("Connecting")));
  // This parent stays hidden, and a plain child of it could not be visible. The visibility check
  // below thus also demands that the help browser is a window of its own.
  QWidget parent;
  ShowHelpTopics(&parent);
  auto* window = parent.findChild<QTextBrowser*>(QStringLiteral("ferrow.hlp"));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->toPlainText().contains(QStringLiteral("Double-click a profile")));
  ShowHelpTopics(&parent);
  EXPECT_EQ(parent.findChildren<QTextBrowser*>().size(), 1) << "one window, raised again";
}

}  // namespace
