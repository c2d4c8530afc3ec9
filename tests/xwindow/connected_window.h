// The started program's window connected to a real server's folder, as a person would open
// it from an ftp:// link.
#pragma once

#include <string>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "ftp/ftp_session.h"
#include "tests/support/real_servers.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace xwindow {

// Starts the program and opens `folder` on the server; nullptr when that fails.
inline CFerrowView* ConnectWindow(CFerrowApp& app, testsupport::RealFtpServer& server,
                                  const std::string& folder) {
  if (!app.InitInstance()) return nullptr;
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  if (!view) return nullptr;
  FTP_LINK link;
  link.strHost = "127.0.0.1:" + std::to_string(server.port());
  link.strUser = server.user();
  link.strPassword = server.password();
  link.bHasPassword = true;
  link.strRemoteDir = folder;
  CViewCommands::Of(*view)->OpenFtpLink(link);
  return app.Session().m_bConnected == 1 ? view : nullptr;
}

}  // namespace xwindow
