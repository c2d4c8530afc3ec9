// Transfers the view starts: the Download (172) and Upload (215) commands, the double-click on
// a remote file (save it and/or open it with the program registered for its type) and the
// drag-out of remote items (view/drag_out.h). The engine does the transfers; these functions
// choose the local and remote names, ask what the user wants and keep the list up to date.
//
// Rows are rows of the view's model (what the user sees). Nothing here runs while the engine
// is busy: a command that arrives in the middle of a transfer is refused quietly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CFerrowView;
class QWidget;

// Registers the Download and Upload handlers with the view (SetCommandHandler).
void InstallTransferCommands(CFerrowView& view);

// Download command 172: the selected files into a folder chosen in a file dialog.
void OnDownload(CFerrowView& view);
// Upload command 215: one local file chosen in a file dialog, with dialog 267 when its name
// is listed already.
void OnUpload(CFerrowView& view);

// The double-click on a remote item that is not a folder. The caller has set m_nDownloadItem
// to row. Downloads the file to the local folder of the connection ("Save File On Double
// Click") or the private temporary folder, then opens it ("View File On Double Click"). A link
// is fetched by its own name. Returns the download's result (0 when none was started).
int OpenRemoteFile(CFerrowView& view, int row);

// Starts the program registered for type (the item's Type text, such as ".TXT") with path and
// waits for it while the window keeps working. A temporary copy (not saved on double-click)
// is removed when the program ends. False when no program could be started.
bool ViewDownloadedFile(CFerrowView& view, const std::string& path, const std::string& type);

// Uploads one local file into the current remote directory under its own name, asking with
// dialog 267 when the name is listed. cancelled is set when the user cancelled that dialog.
// Returns 1 when a file was stored, 6 when the upload was cancelled, 0 otherwise (a failure
// is shown with its own text).
int UploadLocalFile(CFerrowView& view, const std::string& localPath, bool* cancelled = nullptr);

// folder + name with one '/' between them.
std::string JoinLocalPath(const std::string& folder, const std::string& name);
// The row of a listed name: the exact name first, else one that differs only in letter case;
// -1 when none.
int FindListedName(CFerrowView& view, const std::string& name);
// Lists the current remote directory afresh (after uploads) and shows its totals.
void RefreshRemoteList(CFerrowView& view);

// While it lives, the engine takes the download as the view's item (m_bFileDownload,
// m_nDownloadItem): its progress shows the name and the listed size is the size to expect.
class CDownloadMark {
 public:
  CDownloadMark(CFerrowView& view, int row, const std::string& name, const std::string& sizeText);
  ~CDownloadMark();
  CDownloadMark(const CDownloadMark&) = delete;
  CDownloadMark& operator=(const CDownloadMark&) = delete;

 private:
  CFerrowView& m_view;
};

// Asks before a download replaces a local file (dialog 267 in its download form): Rename,
// OverWrite Existing or Skip, and for several files "for all", which answers the same for the
// rest, a Rename then taking the first free name "name (n).ext". A drag-out does not ask: the
// copies go to the private temporary folder and the drop target decides.
class CLocalTargetChooser {
 public:
  CLocalTargetChooser(CFerrowView& view, bool several);
  // Where a download of name into folder goes: folder/name while nothing is there, else what the
  // user chose; nullopt when the file is skipped or the user cancelled (Cancelled()).
  std::optional<std::string> Target(const std::string& folder, const std::string& name);
  // Cancel in the dialog: none of the files still to come is downloaded.
  bool Cancelled() const { return m_bCancelled; }

 private:
  CFerrowView& m_view;
  bool m_bSeveral;
  int m_nForAll = 0;  // the answer given "for all", 0 while none
  bool m_bCancelled = false;
};

// The first "stem (n).ext" (n from 1) in folder that is free; the extension as the list takes
// it, from the first '.' that does not start the name.
std::string FreeLocalName(const std::string& folder, const std::string& name);

// Replaceable parts, for tests and for desktops without the usual services. An empty
// function restores the default.
struct TransferHooks {
  // The folder of the Download dialog; nullopt for Cancel. Arguments: parent, title, initial
  // folder, the text of the name box.
  std::function<std::optional<std::string>(QWidget*, const std::string&, const std::string&,
                                           const std::string&)>
      chooseDownloadFolder;
  // The file of the Upload dialog; nullopt for Cancel. Arguments: parent, title, initial folder.
  std::function<std::optional<std::string>(QWidget*, const std::string&, const std::string&)>
      chooseUploadFile;
  // The argument vector that opens a local file of a type (empty: none registered).
  std::function<std::vector<std::string>(const std::string& type, const std::string& path)>
      openCommand;
};
TransferHooks& TheTransferHooks();

// How long ViewDownloadedFile waits (pumping events, 6 s unless set) before it lets the program run
// on by itself; the copy is still removed when the program ends.
void SetViewerWaitLimit(int milliseconds);
int ViewerWaitLimit();
