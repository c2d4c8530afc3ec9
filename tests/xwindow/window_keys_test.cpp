// The window as a person drives it: key presses and clicks through the X server reach the
// widget that has the focus, the way they do on a desktop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/ui/program_fixture.h"
#include "tests/ui/ui_test_util.h"
#include "tests/xwindow/x_input.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace fs = std::filesystem;

namespace {

class WindowKeysTest : public uitest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server().writeFile("docs/a.txt", "hello");
    server().writeFile("docs/sub/b.txt", "12345");
  }

  // Starts the program's window connected to the server's /docs folder.
  CFerrowView* Connect(CFerrowApp& app) { return uitest::ConnectWindow(app, server(), "/docs"); }

  static std::vector<std::string> Names(CFerrowView& view) {
    std::vector<std::string> names;
    for (int r = 0; r < view.Model().rowCount(); ++r)
      names.push_back(view.Model().Record(r).szName);
    return names;
  }

  // The names of the files (the folders left out: their sizes differ between file systems).
  static std::vector<std::string> FileNames(CFerrowView& view) {
    std::vector<std::string> names;
    for (int r = 0; r < view.Model().rowCount(); ++r)
      if (view.Model().Record(r).szType != "Folder") names.push_back(view.Model().Record(r).szName);
    return names;
  }

  // A real click on an item's name in the details view.
  static void ClickItem(CFerrowView& view, const std::string& name) {
    QTreeView* tree = view.TreeView();
    for (int r = 0; r < view.Model().rowCount(); ++r) {
      if (view.Model().Record(r).szName != name) continue;
      const QRect rect = tree->visualRect(view.Model().index(r, 0));
      xinput::ClickAt(tree->viewport()->mapToGlobal(rect.center()));
      return;
    }
    ADD_FAILURE() << "no item " << name;
  }

  // The title of the modal window the key opens (Esc closes it again); empty when none opens.
  static QString ModalOpenedBy(const char* key, const char* modifier = nullptr) {
    QString opened;
    uitest::WhenModal([&opened](QWidget& modal) {
      opened = modal.windowTitle();
      QPointer<QWidget> guard(&modal);
      // Whatever Esc does to it, the window must not stay and hang the run.
      QTimer::singleShot(5000, [guard] {
        if (guard && guard->isVisible()) guard->close();
      });
      if (xinput::Focus(modal)) xinput::Key("Escape");
      if (guard && guard->isVisible()) guard->close();
    });
    xinput::Key(key, modifier);
    // A key that opened nothing leaves the waiting check to fail on its own.
    if (!QTest::qWaitFor([&] { return !opened.isEmpty(); }, 1500)) return {};
    return opened;
  }
};

// A path typed into the directory box never visited before, then Enter: the window goes there.
TEST_F(WindowKeysTest, ATypedPathAndEnterInTheDirectoryBoxOpensThatFolder) {
  CFerrowApp app("");
  CFerrowView* view = Connect(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));

  QLineEdit* edit = view->DirectoryBox()->lineEdit();
  ASSERT_NE(edit, nullptr);
  xinput::Click(*edit);
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000))
      << "the click gave the box no focus";
  xinput::Key("a", "Control_L");
  xinput::Type("/docs/sub");
  ASSERT_EQ(edit->text(), QStringLiteral("/docs/sub"));
  xinput::Key("Return");

  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Session().m_szCurDir == "/docs/sub"; }, 5000))
      << "now in " << app.Session().m_szCurDir;
  EXPECT_EQ(Names(*view), std::vector<std::string>{"b.txt"});
  app.ExitInstance();
}

// Real clicks on the column headers: a new column sorts ascending, a second click reverses
// it, and the arrow shows which.
TEST_F(WindowKeysTest, HeaderClicksSortAndASecondClickReverses) {
  server().writeFile("docs/m.txt", std::string(300, 'm'));
  server().writeFile("docs/Z.bin", "z");
  CFerrowApp app("");
  CFerrowView* view = Connect(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));
  ASSERT_EQ(view->CurrentListWidget(), view->TreeView());
  QHeaderView* header = view->TreeView()->header();

  struct Click {
    int column;
    std::vector<std::string> files;
    Qt::SortOrder arrow;
  };
  const Click clicks[] = {
      {0, {"a.txt", "m.txt", "Z.bin"}, Qt::AscendingOrder},
      {0, {"Z.bin", "m.txt", "a.txt"}, Qt::DescendingOrder},
      {1, {"Z.bin", "a.txt", "m.txt"}, Qt::AscendingOrder},
      {1, {"m.txt", "a.txt", "Z.bin"}, Qt::DescendingOrder},
      {0, {"a.txt", "m.txt", "Z.bin"}, Qt::AscendingOrder},
      {0, {"Z.bin", "m.txt", "a.txt"}, Qt::DescendingOrder},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(testing::Message() << "click on column " << c.column);
    // Apart far enough not to make a double-click.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QPoint middle(
        header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2,
        header->height() / 2);
    xinput::ClickAt(header->viewport()->mapToGlobal(middle));
    EXPECT_EQ(FileNames(*view), c.files);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), c.column);
    EXPECT_EQ(header->sortIndicatorOrder(), c.arrow);
  }

  // The list filled again (another folder, then back) keeps the order, arrow and all.
  xinput::Key("Up", "Alt_L");
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Session().m_szCurDir == "/"; }, 5000));
  xinput::Key("l", "Control_L");
  xinput::Type("/docs");
  xinput::Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Session().m_szCurDir == "/docs"; }, 5000));
  EXPECT_EQ(FileNames(*view), (std::vector<std::string>{"Z.bin", "m.txt", "a.txt"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  // For a person to look at the arrow, when FERROW_SCREENSHOTS names a folder.
  if (const char* shots = std::getenv("FERROW_SCREENSHOTS"))
    app.MainFrame()->grab().save(QString::fromLocal8Bit(shots) + "/sorted-by-name.png");
  app.ExitInstance();
}

// The keys people know from other programs, pressed in the window as a person presses them.
TEST_F(WindowKeysTest, StandardShortcutsActInTheWindow) {
  server().writeFile("docs/c.txt", "c");
  CFerrowApp app("");
  CFerrowView* view = Connect(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));
  CFtpSession& session = app.Session();

  // Windows that a key opens.
  struct Opens {
    const char* key;
    const char* modifier;
    const char* title;
  };
  const Opens opens[] = {
      {"n", "Control_L", "Connection Wizard"},
      {"f", "Control_L", "Find:"},
      {"Escape", nullptr, "Connecting "},
  };
  for (const Opens& o : opens) {
    SCOPED_TRACE(o.key);
    ClickItem(*view, "a.txt");
    EXPECT_EQ(ModalOpenedBy(o.key, o.modifier), QString::fromLatin1(o.title));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // No window manager gives the keyboard back to the window.
    ASSERT_TRUE(xinput::Focus(*app.MainFrame()));
  }

  // Ctrl+A selects every item; F5 lists the folder afresh. The click goes to an item that is
  // not selected: a click on the selected one starts a rename once the machine is slow enough
  // for the editor's timer, and Ctrl+A would then select the editor's text.
  const std::string other = view->Model().Record(0).szName == "a.txt"
                                ? view->Model().Record(1).szName
                                : view->Model().Record(0).szName;
  ClickItem(*view, other);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->SelectedCount() == 1; }, 2000));
  xinput::Key("a", "Control_L");
  // Bounded: on a busy machine the X server may hand the key on a little later.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return view->SelectedCount() == view->Model().rowCount(); }, 2000))
      << view->SelectedCount() << " of " << view->Model().rowCount();
  server().writeFile("docs/new.txt", "n");
  xinput::Key("F5");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto names = Names(*view);
        return std::find(names.begin(), names.end(), "new.txt") != names.end();
      },
      5000));

  // F2 renames the selected item on the server.
  ClickItem(*view, "c.txt");
  xinput::Key("F2");
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr) << "F2 opened no editor";
  xinput::Key("a", "Control_L");
  xinput::Type("renamed.txt");
  xinput::Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return server().exists("docs/renamed.txt"); }, 5000));
  EXPECT_FALSE(server().exists("docs/c.txt"));

  // Delete asks first; Return takes its default "Yes".
  ClickItem(*view, "new.txt");
  QString asked;
  uitest::WhenModal([&asked](QWidget& modal) {
    asked = modal.windowTitle();
    if (xinput::Focus(modal)) xinput::Key("Return");
    if (modal.isVisible()) modal.close();
  });
  xinput::Key("Delete");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server().exists("docs/new.txt"); }, 5000));
  EXPECT_EQ(asked, QStringLiteral("Delete ?"));
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));

  // Ctrl+L: the directory box, its text ready to be typed over.
  xinput::Key("l", "Control_L");
  xinput::Type("/docs/sub");
  xinput::Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.m_szCurDir == "/docs/sub"; }, 5000))
      << "now in " << session.m_szCurDir;

  // Backspace in the list reads the folder listed now again: a row taken out of the list
  // comes back, and the window stays in the folder.
  ClickItem(*view, "b.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->TreeView()->hasFocus(); }, 2000));
  view->Helper().RemoveRow(ListTable::Remote, 0);
  ASSERT_TRUE(Names(*view).empty());
  xinput::Key("BackSpace");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return Names(*view) == std::vector<std::string>{"b.txt"}; }, 5000))
      << "now in " << session.m_szCurDir;
  EXPECT_EQ(session.m_szCurDir, "/docs/sub");
  EXPECT_EQ(view->DirectoryBox()->currentText(), QStringLiteral("/docs/sub"));

  // Alt+Up: the parent folder, also from the directory box.
  xinput::Key("Up", "Alt_L");
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.m_szCurDir == "/docs"; }, 5000))
      << "now in " << session.m_szCurDir;
  app.ExitInstance();
}

// Ctrl+O opens a connection while none is open.
TEST_F(WindowKeysTest, CtrlOOpensAConnectionFromTheProfileFolder) {
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));
  EXPECT_EQ(ModalOpenedBy("o", "Control_L"), QStringLiteral("Connection Profile"));
  app.ExitInstance();
}

}  // namespace
