// The started program against a real server, as a person opens it: its own registry and
// folders (no profiles yet), and its window connected to a server folder through an ftp://
// link. Shared by the offscreen tests and the tests in a real X session.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "ftp/ftp_session.h"
#include "tests/support/real_servers.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace uitest {

// A link to `folder` on the server, logged in as its user.
inline FTP_LINK LinkTo(const testsupport::RealFtpServer& server, const std::string& folder) {
  FTP_LINK link;
  link.strHost = "127.0.0.1:" + std::to_string(server.port());
  link.strUser = server.user();
  link.strPassword = server.password();
  link.bHasPassword = true;
  link.strRemoteDir = folder;
  return link;
}

// Starts the program and opens `folder` on the server; nullptr when that fails. With
// messageBoxes the program shows real message boxes, not lines on standard error.
inline CFerrowView* ConnectWindow(CFerrowApp& app, testsupport::RealFtpServer& server,
                                  const std::string& folder, bool messageBoxes = false) {
  if (!app.InitInstance()) return nullptr;
  if (messageBoxes) app.Host().SetUnattended(false);
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  if (!view) return nullptr;
  view->Commands().OpenFtpLink(LinkTo(server, folder));
  return app.Session().m_bConnected == 1 ? view : nullptr;
}

// Fixture: a real server (pyftpdlib) and the program's folders, details view, a short time
// limit, an empty profile file.
class ProgramTest : public testsupport::RealServerTest {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = std::make_unique<ProgramFolder>("\"DEFVIEW\"=\"DETAIL\"\n\"TIMELIMIT\"=\"10\"\n");
    ASSERT_FALSE(folder_->dir().empty());
    std::ofstream(folder_->dir() / "Profiles.ini") << "";
  }
  void TearDown() override { folder_.reset(); }
  std::unique_ptr<ProgramFolder> folder_;
};

}  // namespace uitest
