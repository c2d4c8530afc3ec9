// The progress and prompt dialogs: their texts, control ids, defaults and results.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "dialogs/animation_widget.h"
#include "dialogs/connecting_dlg.h"
#include "dialogs/file_exists_dlg.h"
#include "dialogs/file_mode_dlg.h"
#include "dialogs/message_box.h"
#include "dialogs/password_dlg.h"
#include "dialogs/unsupported_system_dlg.h"
#include "dialogs/working_dlg.h"
#include "tests/ui/ui_test_util.h"

using uitest::Control;
using uitest::HasLabel;
using uitest::RunModal;

namespace {

// The search covers nested children too, so a group box inside another widget counts. The title
// must match exactly, including case.
bool HasGroup(const QWidget& w, const QString& title) {
  for (const QGroupBox* box : w.findChildren<QGroupBox*>())
    if (box->title() == title) return true;
  return false;
}

// Gives whatever Control finds for the id. The tests assert that the result is not null before the
// first use where a missing button would matter, because most callers use the pointer at once.
QPushButton* Button(const QWidget& w, int id) {
  return Control<QPushButton>(&w, id);
}

// How a modal dialog is closed in the result tables.
enum class Close { Ok, Cancel, CloseBox, Escape, Enter };

// Meant to be called from the callback of RunModal, while the dialog is open. Ok and Cancel go
// through the real buttons, CloseBox through the close event, and Escape and Enter are keys sent
// to the dialog itself. A dialog passed here with Ok or Cancel must have the button of that id.
void CloseBy(QDialog& dlg, Close how) {
  switch (how) {
    case Close::Ok:
      QTest::mouseClick(Button(dlg, IDOK), Qt::LeftButton);
      break;
    case Close::Cancel:
      QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
      break;
    case Close::CloseBox:
      dlg.close();
      break;
    case Close::Escape:
      QTest::keyClick(&dlg, Qt::Key_Escape);
      break;
    case Close::Enter:
      // The key goes to the dialog and not to a button. QDialog answers Return by clicking its
      // default button, so the Enter rows depend on OK being the default.
      QTest::keyClick(&dlg, Qt::Key_Return);
      break;
  }
}

const char* CloseName(Close how) {
  switch (how) {
    case Close::Ok:
      return "ok";
    case Close::Cancel:
      return "cancel";
    case Close::CloseBox:
      return "closebox";
    case Close::Escape:
      return "escape";
    case Close::Enter:
      return "enter";
  }
  // Reached just for a value outside the enumerators; each named one returns from the switch.
  return "?";
}

// One way to close a password dialog and the modal result expected from it.
struct PasswordCase {
  Close how;
  int result;
};
// googletest finds this overload by the argument's type, so it must stay in the namespace of
// PasswordCase. A failing case is then reported as "escape", for example, and not as raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << CloseName(c.how);
}

class PasswordDialogs : public ::testing::TestWithParam<PasswordCase> {};

// Serves both password dialogs, which share the control ids and differ in their own id, caption
// and label. The opening state is checked before the dialog runs; the result and the password are
// checked after RunModal has returned, while dlg still exists.
template <class Dlg>
void CheckPasswordDialog(int id, const char* caption, const char* label, const PasswordCase& c) {
  Dlg dlg;
  EXPECT_EQ(dlg.objectName(), QString::number(id));
  EXPECT_EQ(dlg.windowTitle(), QString::fromLatin1(caption));
  EXPECT_TRUE(HasLabel(dlg, QString::fromLatin1(label)));
  QLineEdit* edit = Control<QLineEdit>(&dlg, 1063);
  // A failed ASSERT returns from this helper, which is why it has to be void. It also keeps the
  // null pointer from being used in the lines below.
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  ASSERT_NE(Button(dlg, IDOK), nullptr);
  EXPECT_EQ(Button(dlg, IDOK)->text(), QStringLiteral("Continue"));
  EXPECT_TRUE(Button(dlg, IDOK)->isDefault());
  EXPECT_EQ(Button(dlg, IDCANCEL)->text(), QStringLiteral("Cancel"));

  const int result = RunModal<Dlg>(dlg, [&](Dlg& d) {
    QTest::keyClicks(Control<QLineEdit>(&d, 1063), QStringLiteral("s3cr"));
    // The accented letter is inserted at the cursor, which stands behind the four typed
    // characters. The field then holds six characters, with the final t included.
    Control<QLineEdit>(&d, 1063)->insert(QStringLiteral("\u00e9t"));
    CloseBy(d, c.how);
  });
  EXPECT_EQ(result, c.result);
  if (result == IDOK) {
    // The password comes out as UTF-8: U+00E9 turns into the two bytes c3 a9, so six characters
    // give seven bytes. After a cancel the password is not looked at.
    EXPECT_EQ(dlg.Password(), "s3cr\xc3\xa9t");
  }
}

TEST_P(PasswordDialogs, UserPassword) {
  CheckPasswordDialog<CPasswordDlg>(265, "Enter Password ?", "Password Required: ", GetParam());
}

TEST_P(PasswordDialogs, FirewallPassword) {
  CheckPasswordDialog<CFirewallPasswordDlg>(266, "Password Required.",
                                            "Password required for firewall:", GetParam());
}

// Each row runs once for each of the two dialogs. The close box and Escape must give the same
// result as the Cancel button.
INSTANTIATE_TEST_SUITE_P(Closes, PasswordDialogs,
                         ::testing::Values(PasswordCase{Close::Ok, IDOK},
                                           PasswordCase{Close::Enter, IDOK},
                                           PasswordCase{Close::Cancel, IDCANCEL},
                                           PasswordCase{Close::CloseBox, IDCANCEL},
                                           PasswordCase{Close::Escape, IDCANCEL}));

TEST(FileModeDlg, TextsIdsAndNoRadioAtOpening) {
  CFileModeDlg dlg("report.txt");
  EXPECT_EQ(dlg.objectName(), QStringLiteral("273"));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Select file transfer mode:"));
  EXPECT_TRUE(HasLabel(dlg, QStringLiteral("Select file transfer mode for:")));
  EXPECT_TRUE(HasGroup(dlg, QStringLiteral("Transfer Mode")));
  QLineEdit* name = Control<QLineEdit>(&dlg, 1052);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("report.txt"));
  EXPECT_TRUE(name->isReadOnly());
  const std::pair<int, const char*> radios[] = {{1136, "Binary"}, {1137, "ASCII"}, {1139, "L8"}};
  for (const auto& [id, text] : radios) {
    QRadioButton* radio = Control<QRadioButton>(&dlg, id);
    ASSERT_NE(radio, nullptr) << id;
    EXPECT_EQ(radio->text(), QString::fromLatin1(text));
    EXPECT_FALSE(radio->isChecked()) << id;
  }
  EXPECT_EQ(Button(dlg, IDOK)->text(), QStringLiteral("Continue"));
  EXPECT_EQ(Button(dlg, IDCANCEL)->text(), QStringLiteral("Cancel"));
  // Zero stands for no choice made, which fits the three radios being unchecked above.
  EXPECT_EQ(dlg.SelectedMode(), 0);
}

// The clicks are radio ids in the order they are made; an empty list leaves the dialog as it
// opened. The mode is the character expected from SelectedMode afterwards, or 0 for none.
struct ModeCase {
  std::vector<int> clicks;
  Close how;
  int result;
  char mode;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
  for (int id : c.clicks) *os << id << "+";
  *os << CloseName(c.how);
}

class FileModeResults : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FileModeResults, LastClickedRadioIsTheMode) {
  const ModeCase& c = GetParam();
  CFileModeDlg dlg("a.bin");
  const int result = RunModal<CFileModeDlg>(dlg, [&](CFileModeDlg& d) {
    // The order matters: with {1139, 1137} the second click replaces the first, and the expected
    // mode is 'A', not 'L'.
    for (int id : c.clicks) uitest::ClickRadio(Control<QRadioButton>(&d, id));
    CloseBy(d, c.how);
  });
  EXPECT_EQ(result, c.result);
  // Checked after a cancel as well. Clicking 1137 and then Cancel gives IDCANCEL with mode 'A', so
  // a caller must look at the result before it uses the mode.
  EXPECT_EQ(dlg.SelectedMode(), c.mode);
}

// The empty row shows that Continue is accepted with no radio chosen: the result is IDOK and the
// mode stays 0.
INSTANTIATE_TEST_SUITE_P(Choices, FileModeResults,
                         ::testing::Values(ModeCase{{1136}, Close::Ok, IDOK, 'I'},
                                           ModeCase{{1137}, Close::Ok, IDOK, 'A'},
                                           ModeCase{{1139}, Close::Ok, IDOK, 'L'},
                                           ModeCase{{1139, 1137}, Close::Ok, IDOK, 'A'},
                                           ModeCase{{}, Close::Ok, IDOK, 0},
                                           ModeCase{{1137}, Close::Cancel, IDCANCEL, 'A'},
                                           ModeCase{{1136}, Close::CloseBox, IDCANCEL, 'I'}));

class FileExistsDlgTest : public ::testing::Test {
 protected:
  // These tests expect a refusal as a line on stderr, where it can be captured, and not as a box
  // that someone has to answer.
  void SetUp() override { SetUnattendedRun(true); }
  // The setting is not part of a dialog and would outlast the test. TearDown also runs after a
  // failed ASSERT, so later tests start with it off.
  void TearDown() override { SetUnattendedRun(false); }
};

TEST_F(FileExistsDlgTest, TextsIdsAndRenameChecked) {
  CFileExistsDlg dlg("data.txt");
  EXPECT_EQ(dlg.objectName(), QStringLiteral("267"));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("File Exists"));
  EXPECT_TRUE(HasLabel(dlg, QStringLiteral("File already exists on remote system:")));
  EXPECT_TRUE(HasGroup(dlg, QStringLiteral("Options")));
  EXPECT_TRUE(HasGroup(dlg, QStringLiteral("Caution")));
  EXPECT_TRUE(HasLabel(dlg, QStringLiteral("If you choose to over write the existing file, you "
                                           "\nmay not be able to recover the lost information.")));
  QLineEdit* name = Control<QLineEdit>(&dlg, 1052);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("data.txt"));
  EXPECT_FALSE(name->isReadOnly());
  const std::pair<int, const char*> radios[] = {
      {1023, "Rename"}, {1024, "Append to Existing"}, {1025, "OverWrite Existing"}};
  for (const auto& [id, text] : radios) {
    QRadioButton* radio = Control<QRadioButton>(&dlg, id);
    ASSERT_NE(radio, nullptr) << id;
    EXPECT_EQ(radio->text(), QString::fromLatin1(text));
    // Exactly one radio may be checked at opening, the one with id 1023.
    EXPECT_EQ(radio->isChecked(), id == 1023) << id;
  }
  EXPECT_EQ(dlg.Choice(), CFileExistsDlg::kRename);
  EXPECT_EQ(Button(dlg, IDOK)->text(), QStringLiteral("Continue"));
  EXPECT_EQ(Button(dlg, IDCANCEL)->text(), QStringLiteral("Cancel"));
}

// For a refused row the result is that of the Cancel which follows the refusal. The choice is
// compared just for IDOK, so the 0 in those rows is a filler.
struct ExistsCase {
  int radio;  // 0: no click
  const char* newName;
  int result;
  int choice;
  bool refused;  // "You Must Rename..." shown before the result
};
void PrintTo(const ExistsCase& c, std::ostream* os) {
  *os << c.radio << ":" << c.newName;
}

class FileExistsResults : public FileExistsDlgTest,
                          public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(FileExistsResults, ContinueChecksTheRename) {
  const ExistsCase& c = GetParam();
  CFileExistsDlg dlg("data.txt");
  // Filled in by the callback while the dialog is open and compared after RunModal has returned,
  // so both variables have to live outside the lambda.
  bool stayedOpen = false;
  std::string refusal;
  const int result = RunModal<CFileExistsDlg>(dlg, [&](CFileExistsDlg& d) {
    // A radio of 0 leaves the dialog on Rename, its choice at opening.
    if (c.radio) uitest::ClickRadio(Control<QRadioButton>(&d, c.radio));
    QLineEdit* name = Control<QLineEdit>(&d, 1052);
    name->setText(QString::fromUtf8(c.newName));
    ::testing::internal::CaptureStderr();
    // The capture surrounds this one click, so the text compared below holds what Continue itself
    // printed.
    QTest::mouseClick(Button(d, IDOK), Qt::LeftButton);
    refusal = uitest::FerrowLines(::testing::internal::GetCapturedStderr());
    stayedOpen = d.isVisible();
    // A refused Continue leaves the dialog open, and the modal run still has to be ended. Cancel
    // does that, which is why refused rows expect IDCANCEL.
    if (stayedOpen) {
      EXPECT_EQ(name->text(), QString::fromUtf8(c.newName));  // kept as typed
      QTest::mouseClick(Button(d, IDCANCEL), Qt::LeftButton);
    }
  });
  EXPECT_EQ(stayedOpen, c.refused);
  EXPECT_EQ(refusal,
            c.refused ? "Ferrow: You Must Rename the file or Choose another option\n" : "");
  EXPECT_EQ(result, c.result);
  if (result == IDOK) {
    EXPECT_EQ(dlg.Choice(), c.choice);
    EXPECT_EQ(dlg.FileName(), c.newName);
  }
}

// Under Rename, a name is refused when it is blank or contains the old one: "data.txt.old" and
// "old-data.txt" fail, while "data2.txt" passes. "Data.txt" passes too, so case counts. With
// Append or OverWrite the name is not checked, and even the unchanged "data.txt" is accepted.
INSTANTIATE_TEST_SUITE_P(Choices, FileExistsResults,
                         ::testing::Values(ExistsCase{0, "data.txt", IDCANCEL, 0, true},
                                           ExistsCase{0, "data.txt.old", IDCANCEL, 0, true},
                                           ExistsCase{0, "old-data.txt", IDCANCEL, 0, true},
                                           ExistsCase{0, "", IDCANCEL, 0, true},
                                           ExistsCase{0, "   ", IDCANCEL, 0, true},
                                           ExistsCase{0, "data2.txt", IDOK, 1023, false},
                                           ExistsCase{0, "Data.txt", IDOK, 1023, false},
                                           ExistsCase{1024, "data.txt", IDOK, 1024, false},
                                           ExistsCase{1025, "data.txt.old", IDOK, 1025, false},
                                           ExistsCase{1024, "other", IDOK, 1024, false}));

TEST_F(FileExistsDlgTest, CancelAndCloseBoxGiveCancel) {
  for (Close how : {Close::Cancel, Close::CloseBox, Close::Escape}) {
    // A new dialog for each way of closing, so that no pass starts from the state the last one
    // left.
    CFileExistsDlg dlg("data.txt");
    EXPECT_EQ(RunModal<CFileExistsDlg>(dlg, [&](CFileExistsDlg& d) { CloseBy(d, how); }), IDCANCEL);
  }
}

TEST_F(FileExistsDlgTest, OpensWithRenameAfterAnEarlierAppend) {
  {
    // The inner block destroys this dialog before the second is built. An Append that showed up
    // again could then come just from state kept outside the object.
    CFileExistsDlg first("data.txt");
    RunModal<CFileExistsDlg>(first, [](CFileExistsDlg& d) {
      uitest::ClickRadio(Control<QRadioButton>(&d, 1024));
      QTest::mouseClick(Button(d, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(first.Choice(), CFileExistsDlg::kAppend);
  }
  CFileExistsDlg second("data.txt");
  EXPECT_TRUE(Control<QRadioButton>(&second, 1023)->isChecked());
  const int result = RunModal<CFileExistsDlg>(second, [](CFileExistsDlg& d) {
    // Rename refuses the unchanged name, so a new one is needed for Continue to close the dialog.
    Control<QLineEdit>(&d, 1052)->setText(QStringLiteral("data2.txt"));
    QTest::mouseClick(Button(d, IDOK), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(second.Choice(), CFileExistsDlg::kRename);
}

TEST_F(FileExistsDlgTest, UnchangedNameKeepsItsBytes) {
  // The byte e9 followed by a dot is not valid UTF-8. A name turned into QString as UTF-8 and back
  // would come out with a replacement character, so the dialog must hand back the original bytes
  // when the text was not edited.
  const std::string latin1Name = "caf\xe9.txt";  // not UTF-8
  CFileExistsDlg dlg(latin1Name);
  RunModal<CFileExistsDlg>(dlg, [](CFileExistsDlg& d) {
    // OverWrite is picked because Rename would refuse a name that was left as it is.
    uitest::ClickRadio(Control<QRadioButton>(&d, 1025));
    QTest::mouseClick(Button(d, IDOK), Qt::LeftButton);
  });
  EXPECT_EQ(dlg.FileName(), latin1Name);
}

TEST(UnsupportedSystemDlg, TextsIdsAndResults) {
  const std::string message = "215 XENIX is not a supported system. To add it...";
  for (auto [how, expected] : {std::pair{Close::Ok, IDOK}, std::pair{Close::Cancel, IDCANCEL},
                               std::pair{Close::CloseBox, IDCANCEL}}) {
    // Built anew on each pass, since the run at the end of the pass closes it.
    CUnsupportedSystemDlg dlg(message);
    EXPECT_EQ(dlg.objectName(), QStringLiteral("269"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("System Not Supported."));
    EXPECT_TRUE(HasLabel(
        dlg, QStringLiteral("Press OK to transfer the requested information to Zelvane now.")));
    QPlainTextEdit* text = Control<QPlainTextEdit>(&dlg, 1127);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(), message);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(Button(dlg, IDOK)->text(), QStringLiteral("OK"));
    EXPECT_EQ(Button(dlg, IDCANCEL)->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(RunModal<CUnsupportedSystemDlg>(dlg, [&](auto& d) { CloseBy(d, how); }), expected);
  }
}

TEST(WorkingDlg, TextsIdsAndAnimation) {
  CWorkingDlg dlg;
  EXPECT_EQ(dlg.objectName(), QStringLiteral("187"));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Working..."));
  EXPECT_FALSE(dlg.isModal());
  // Building the window does not show it; the tests that need it on screen call show() themselves.
  // The animation checked below is nevertheless playing already.
  EXPECT_FALSE(dlg.isVisible());
  for (int id : {1129, 1130}) {
    ASSERT_NE(Control<QLineEdit>(&dlg, id), nullptr) << id;
    EXPECT_TRUE(Control<QLineEdit>(&dlg, id)->isReadOnly());
  }
  ASSERT_NE(Control<QProgressBar>(&dlg, 1128), nullptr);
  auto* animation = Control<CAnimationWidget>(&dlg, 1184);
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Animation(), 101);
  EXPECT_TRUE(animation->IsPlaying());
  EXPECT_EQ(Button(dlg, IDCANCEL)->text(), QStringLiteral("Cancel"));
}

TEST(WorkingDlg, CancelAsksOnceAndKeepsTheWindow) {
  CWorkingDlg dlg;
  dlg.show();
  // A spy counts signals from its construction on, so it has to exist before the click.
  QSignalSpy spy(&dlg, &CWorkingDlg::CancelRequested);
  QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(dlg.isVisible());
  // close() sends a close event, which the dialog turns into a second request while it stays open.
  // The count goes from 1 to 2, and hiding the window is left to whoever receives the signal.
  dlg.close();  // the close box is Cancel too
  EXPECT_EQ(spy.count(), 2);
  EXPECT_TRUE(dlg.isVisible());
}

// A shown bar repaints a few times a second however often the position changes: it used to
// repaint at once, inside every block of a transfer.
TEST(WorkingDlg, AShownBarRepaintsAFewTimesASecondNotPerStep) {
  CWorkingDlg dlg;
  dlg.show();
  // A window that is not yet exposed gets no paint events, and the upper limit on paints below
  // would then hold without proving anything.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QProgressBar* bar = dlg.ProgressBar();
  // Watches the bar from outside through an event filter. It is declared after the dialog and so
  // destroyed first; Qt drops the filter of a destroyed object by itself.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      // False passes the event on to the bar. True would swallow it, and the bar would not be
      // painted.
      return false;
    }
  } counter;
  bar->installEventFilter(&counter);
  dlg.SetRange(0, 2000);
  // The loop itself does not return to the event loop, so paints counted here come from within the
  // 2001 SetPos calls.
  for (int i = 0; i <= 2000; ++i) dlg.SetPos(i);
  // Pos gives the new position at once, while the bar of a shown window may lag behind it.
  EXPECT_EQ(dlg.Pos(), 2000);
  EXPECT_LE(counter.paints, 5) << "the bar repainted on every step";
  // Gives the delayed update up to 200 waits of 10 ms, about two seconds, and stops as soon as the
  // bar is full. Without the wait the check below could run before the last position is drawn.
  for (int i = 0; i < 200 && bar->value() != bar->maximum(); ++i) QTest::qWait(10);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the last position never reached the bar";
}

TEST(WorkingDlg, ProgressBarFollowsRangeStepsAndWraps) {
  CWorkingDlg dlg;
  QProgressBar* bar = dlg.ProgressBar();
  dlg.SetRange(0, 3);
  dlg.SetPos(0);
  dlg.StepIt();
  dlg.StepIt();
  // This dialog is not shown, and the bar is read right after the steps with no event loop
  // between. The position must reach it directly in that case.
  EXPECT_EQ(bar->value(), 2);
  dlg.StepIt();
  EXPECT_EQ(bar->value(), 3);
  // The end of the range is a valid position: steps lead from 0 to 3, and the fourth goes to 0,
  // not to 1.
  dlg.StepIt();  // past the end: from the start again
  EXPECT_EQ(dlg.Pos(), 0);
  EXPECT_EQ(bar->value(), 0);

  // A range beyond what an int holds (a 5 GB file in 1-byte blocks) is scaled, not wrapped.
  dlg.SetRange(0, 5'000'000'000LL);
  // Both the range and this position exceed the int limit of 2,147,483,647. The bar's own units
  // are left open, so the test compares the ratio, which must be within 0.01 of one half.
  dlg.SetPos(2'500'000'000LL);
  // Also guards the division in the next check against a maximum of zero.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 0.01);
  // A position below the range is held at its lower end.
  dlg.SetPos(-5);
  EXPECT_EQ(bar->value(), 0);
}

TEST(WorkingDlg, TextsShowAsGiven) {
  CWorkingDlg dlg;
  // The %20 must stay as it is: the text is neither decoded as a URL nor used as a format string.
  dlg.SetActivity("Retrieving a%20b.txt From host");
  dlg.SetRate("4096 Bytes Received @ 4 /kbs");
  EXPECT_EQ(Control<QLineEdit>(&dlg, 1129)->text(),
            QStringLiteral("Retrieving a%20b.txt From host"));
  EXPECT_EQ(Control<QLineEdit>(&dlg, 1130)->text(), QStringLiteral("4096 Bytes Received @ 4 /kbs"));
}

TEST(ConnectingDlg, TextsIdsAndCancelOnlyHides) {
  CConnectingDlg dlg;
  EXPECT_EQ(dlg.objectName(), QStringLiteral("179"));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Connecting "));
  EXPECT_FALSE(dlg.isModal());
  auto* animation = Control<CAnimationWidget>(&dlg, 1185);
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Animation(), 102);
  EXPECT_TRUE(animation->IsPlaying());
  dlg.SetCaption("Searching for FTP Server ftp.example.org");
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Searching for FTP Server ftp.example.org"));
  dlg.show();
  // Unlike in the working dialog, Cancel hides this window at once.
  QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
  EXPECT_FALSE(dlg.isVisible());
}

TEST(AnimationWidget, RepeatsItsFramesWithoutEnd) {
  CAnimationWidget animation(CAnimationWidget::kTransferAnimation);
  animation.Play();
  // Read before the event loop has run, so no timer could have moved the animation on yet.
  EXPECT_EQ(animation.Frame(), 0);
  int wraps = 0;
  int last = 0;
  QElapsedTimer clock;
  clock.start();
  // A wrap shows as a frame number lower than the one sampled 20 ms earlier. The ten-second limit
  // makes an animation that stands still fail the test instead of hanging it.
  while (wraps < 1 && clock.elapsed() < 10000) {
    QTest::qWait(20);
    if (animation.Frame() < last) ++wraps;
    last = animation.Frame();
  }
  // The loop ends at the first wrap, so the count is either 0 or 1. The animation must still be
  // playing after it.
  EXPECT_EQ(wraps, 1);
  EXPECT_TRUE(animation.IsPlaying());
  animation.Stop();
  EXPECT_FALSE(animation.IsPlaying());
}

}  // namespace
