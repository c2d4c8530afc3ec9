// What the view command tests share: fresh settings, registry, profile file and program folder
// per test, an engine with a recording host, the view with its commands, and helpers to answer
// the command dialogs and read the list.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "profiles/profile_file.h"
#include "tests/support/scripted_host.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace viewcmd {

class Env {
 public:
  void SetUpEnv() {
    char pattern[] = "/tmp/ferrow-viewcmd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ProgramSettings() = PROGRAM_SETTINGS{};
    ProgramSettings().strProgramDir = dir_.string() + "/";
    ProgramSettings().strProfileIndex = (dir_ / "Profiles.ini").string();
    ProgramSettings().strDefaultDir = (dir_ / "local").string();
    ProgramSettings().strTitle = "Ferrow";
    ProgramSettings().nTimeLimit = 10;
    ProgramSettings().nRetry = 1;
    std::filesystem::create_directories(dir_ / "local");
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    session_ = std::make_unique<CFtpSession>(host_);
  }
  void TearDownEnv() {
    view_.reset();
    if (session_ && session_->m_sockCtrl != plat::INVALID_SOCKET) session_->Quit();
    TheListHelper().Clear(ListTable::Remote);
    TheListHelper().Clear(ListTable::Profiles);
    session_.reset();
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS{};
    std::filesystem::remove_all(dir_);
  }

  // A saved profile that connects without asking.
  void WriteLocalProfile(const std::string& name, const std::string& host, const std::string& user,
                         const std::string& password, const std::string& remoteDir) {
    CONN_PROFILE p;
    p.strName = name;
    p.strHost = host;
    p.strUser = user;
    p.strPassword = password;
    p.strRemoteDir = remoteDir;
    p.bSavePassword = true;
    p.strIcon = kNewProfileIcon;
    ASSERT_EQ(WriteProfile(p), 1);
  }

  // The view lists into table, by default the process's list table.
  CFerrowView& MakeView(QWidget* parent = nullptr, CListHelper* table = nullptr) {
    auto* view = new CFerrowView(*session_, table ? *table : TheListHelper(), parent);
    if (!parent) view_.reset(view);
    view->resize(700, 400);
    view->OnCreate();
    view->SetViewType(VIEW_REPORT);
    view->show();
    if (!parent) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    }
    pView_ = view;
    return *view;
  }
  CFerrowView& View() { return *pView_; }
  CViewCommands& Commands() { return pView_->Commands(); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int r = 0; r < pView_->Model().rowCount(); ++r)
      names.push_back(pView_->Model().Record(r).szName);
    return names;
  }
  std::vector<std::string> SortedNames() const {
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    return names;
  }
  int Row(const std::string& name) const {
    for (int r = 0; r < pView_->Model().rowCount(); ++r)
      if (pView_->Model().Record(r).szName == name) return r;
    return -1;
  }
  // Selects exactly these rows (by name).
  void Select(const std::vector<std::string>& names) {
    QItemSelectionModel* selection = pView_->SelectionModel();
    selection->clearSelection();
    for (const std::string& name : names) {
      const int r = Row(name);
      ASSERT_GE(r, 0) << name;
      selection->select(pView_->Model().index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // A real double-click on the item in the details view.
  void DoubleClick(const std::string& name) {
    const int r = Row(name);
    ASSERT_GE(r, 0) << name;
    QTreeView* tree = pView_->TreeView();
    const QRect rect = tree->visualRect(pView_->Model().index(r, 0));
    ASSERT_TRUE(rect.isValid()) << name;
    // The click first, as a person's double-click starts (a lone synthetic double-click is
    // not taken as one).
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
  }

  // Answers the next modal dialogs in turn: each act gets the dialog; a dialog that is not
  // answered within a few seconds fails the test and is cancelled.
  static void Answer(std::vector<std::function<void(QWidget&)>> acts) {
    if (acts.empty()) return;
    auto first = acts.front();
    acts.erase(acts.begin());
    uitest::WhenModal([first, acts](QWidget& dlg) {
      first(dlg);
      Answer(acts);
    });
  }
  static std::function<void(QWidget&)> Click(int buttonId, std::string* fieldText = nullptr,
                                             int fieldId = 0) {
    return [buttonId, fieldText, fieldId](QWidget& dlg) {
      if (fieldText) {
        auto* field = uitest::Control<QLineEdit>(&dlg, fieldId);
        *fieldText = field ? field->text().toStdString() : "<no field>";
      }
      auto* button = uitest::Control<QPushButton>(&dlg, buttonId);
      if (!button) {
        ADD_FAILURE() << "no button " << buttonId << " in " << dlg.objectName().toStdString();
        if (auto* d = qobject_cast<QDialog*>(&dlg)) d->reject();
        return;
      }
      button->click();
    };
  }

  // Lets queued work run (the rename after a label edit), bounded.
  static void ProcessUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  std::filesystem::path dir_;
  ScriptedHost host_;
  std::unique_ptr<CFtpSession> session_;
  std::unique_ptr<CFerrowView> view_;
  CFerrowView* pView_ = nullptr;
};

// Env with the profile "Scripted" for a scripted server that lists `listing` for every LIST.
class ScriptedProfileTest : public ::testing::Test, public Env {
 protected:
  explicit ScriptedProfileTest(const char* listing) : listing_(listing) {}
  void SetUp() override {
    SetUpEnv();
    server_.setDefault("LIST", testsupport::Reply::retrieve(listing_));
    WriteLocalProfile("Scripted", "127.0.0.1:" + std::to_string(server_.port()), "u", "p", "");
    MakeView();
  }
  void TearDown() override { TearDownEnv(); }
  void Connect() {
    Commands().OpenProfile("Scripted");
    ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  }
  testsupport::ScriptedFtpServer server_;

 private:
  const char* listing_;
};

}  // namespace viewcmd
