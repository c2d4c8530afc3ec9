// The main frame's share of the commands and of drag-and-drop: the enabling rules of the six
// connection-bound menu commands, and the upload of local files and folders dropped onto the
// window (files under their own names, with dialog 267 for listed names; folders level by
// level through CFolderTransfer). Installed on a frame and its view by InstallFrameDrop.
#pragma once

#include <string>
#include <vector>

class CFerrowView;
class CFtpSession;
class CMainFrame;

// The six menu commands whose state follows the connection: 32776 Open Connection while not
// connected; 144 Close Connection, 172 Download, 215 Upload, 163 Permissions and 106 Directory
// while connected. Acts on the menu items the frame has (FindAction); missing ones are skipped.
void UpdateConnectionCommands(CMainFrame& frame, const CFtpSession& session);

// Makes the frame accept drops of local files and keeps the six commands up to date (before
// a menu opens and at each idle update).
void InstallFrameDrop(CMainFrame& frame, CFerrowView& view, CFtpSession& session);

// The drop upload of local paths, in the order given; the list is brought up to date after.
void OnDropFiles(CMainFrame& frame, CFerrowView& view, CFtpSession& session,
                 const std::vector<std::string>& paths);
