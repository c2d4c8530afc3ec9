// The started program connected to a real pyftpdlib server, for the tests of the transfers
// the view and the frame start. Message boxes go to standard error (unattended host); dialog
// 267 is a real modal dialog, answered with uitest::WhenModal.
#pragma once

#include <gtest/gtest.h>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "dialogs/working_dlg.h"
#include "ftp/ftp_session.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_transfers.h"

namespace xfertest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one has to check for existence separately.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, because ofstream does not, and replaces the content of an
// existing file.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value, line ends included: a text-mode transfer would change it.
inline std::string BinaryBytes(std::size_t size, unsigned seed) {
  // With seed 3 the bytes start 21, 152, 27. The i >> 5 term adds 8 for every 256 bytes, so the
  // pattern repeats only after 8192 bytes and a block lost or shifted by 256 bytes is noticed.
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 5)) & 0xff);
  return s;
}

// Relative path -> content ("/" at the end for folders) of every entry below root.
inline std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::is_directory(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // The slash keeps an empty folder apart from an empty file of the same name, since both have
    // empty content. A root that is missing gives an empty map.
    tree[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadFile(e.path());
  }
  return tree;
}

// Presses Cancel in the "Working..." window once, as soon as a file's data flows (the engine
// pumps events then). Lives for one transfer.
class CancelWhenDataFlows {
 public:
  // The timer can fire during a transfer only because the engine pumps events. The handler keeps
  // references to frame and session, so both must outlive this object.
  CancelWhenDataFlows(CMainFrame& frame, CFtpSession& session) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, &frame, &session] {
      if (m_bPressed || session.m_sockData == plat::INVALID_SOCKET || session.m_nBusy <= 0) return;
      auto* cancel = frame.WorkingDlg()->findChild<QPushButton*>(QStringLiteral("2"));
      ASSERT_NE(cancel, nullptr);
      // Set before the click, so that a timeout delivered while the click is being handled cannot
      // press the button again.
      m_bPressed = true;
      cancel->click();
    });
    m_timer.start(1);
  }
  bool Pressed() const { return m_bPressed; }

 private:
  QTimer m_timer;
  bool m_bPressed = false;
};

class XferTest : public testsupport::RealServerTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-xfer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "local");
    uitest::WriteSetupRegistry(dir_);
    std::ofstream(dir_ / "Profiles.ini") << "[Work]\nHOST=w\n";
    // Set before the program is created, so that its cache goes below dir_ and is removed with it.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    ProgramSettings() = PROGRAM_SETTINGS{};
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    RealServerTest::SetUp();
    // Without a server the program is never created: app_ and view_ stay null, and TearDown()
    // checks app_ for that reason.
    if (!server_) return;
    app_ = std::make_unique<CFerrowApp>("");
    ASSERT_TRUE(app_->InitInstance());
    app_->Host().SetUnattended(true);
    PROGRAM_SETTINGS& s = ProgramSettings();
    s.cTransferMode = 'I';
    s.nTimeLimit = 10;
    s.bSound = 0;
    s.strDefaultDir = (dir_ / "local").string();
    view_ = qobject_cast<CFerrowView*>(app_->MainFrame()->View());
    ASSERT_NE(view_, nullptr);
  }

  void TearDown() override {
    TheTransferHooks() = TransferHooks{};
    // Restores the limit that waitLimit_ read when the fixture was constructed, in case the test
    // changed it.
    SetViewerWaitLimit(waitLimit_);
    if (app_) {
      // The program is shut down and destroyed while its registry folder, settings and files are
      // still in place; only then are those reset and deleted.
      app_->ExitInstance();
      app_.reset();
    }
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS{};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  CFtpSession& Session() { return app_->Session(); }
  CFerrowView& View() { return *view_; }
  CMainFrame& Frame() { return *app_->MainFrame(); }
  fs::path TempDir() const { return plat::PrivateTempDir(); }

  // Logs in through the session directly instead of opening a profile, so the connected flag and
  // the host name are set here by hand before the listing is loaded.
  void Connect() {
    ASSERT_EQ(Session().ConnectSequence("127.0.0.1:" + std::to_string(server().port()),
                                        server().user(), server().password()),
              0)
        << Session().m_szLastError;
    Session().m_bConnected = 1;
    Session().m_strHost = "127.0.0.1";
    Reload();
  }

  void Reload() {
    View().DeleteAllItems();
    // The result is the first digit of the server's reply, so 2 stands for success.
    ASSERT_EQ(Session().ChangeDir("/"), 2);
    Session().m_bListingStale = 1;
    View().PopulateRemote();
  }

  // Rows move when the list is sorted or reloaded, so an index is good only until then. Gives -1
  // for an unknown name, which Select() turns into a failure.
  int Row(const std::string& name) {
    for (int r = 0; r < View().Model().rowCount(); ++r)
      if (View().Model().Record(r).szName == name) return r;
    return -1;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int r = 0; r < View().Model().rowCount(); ++r)
      names.push_back(View().Model().Record(r).szName);
    // Sorted so that comparisons do not depend on the view's current sort order.
    std::sort(names.begin(), names.end());
    return names;
  }

  void Select(const std::vector<std::string>& names) {
    QItemSelectionModel* sel = View().SelectionModel();
    // Replaces the earlier selection instead of adding to it. A missing name ends the method at
    // once, leaving the names before it selected.
    sel->clearSelection();
    for (const std::string& name : names) {
      const int r = Row(name);
      ASSERT_GE(r, 0) << name;
      sel->select(View().Model().index(r, 0),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  fs::path dir_;
  std::unique_ptr<CFerrowApp> app_;
  CFerrowView* view_ = nullptr;
  int waitLimit_ = ViewerWaitLimit();
};

}  // namespace xfertest
