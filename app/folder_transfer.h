// CFolderTransfer: one folder level of a recursive upload or download. Levels nest on the call
// stack; destroying a level always changes the session back to the remote directory that was
// current when the level was made, also after a failure.
//
// Upload: CFolderTransfer level(session, "/home/ann/photos") asks the server to make "photos"
// in the current remote directory; when it answered, level.UploadContents() sends the folder's
// files and folders into it.
// Download: levels write below the private temporary folder (plat::PrivateTempDir()); the
// session's DownloadFolder() starts one.
//
// A tree deeper than kMaxFolderDepth levels, or a local path longer than kMaxLocalPath, is not
// followed further: the level shows a message and its siblings go on.
//
// All levels of one transfer share a FolderOutcome: a Cancel anywhere stops the whole
// transfer, and every entry that did not arrive whole is named there, so that the transfer
// fails and ReportNotCopied can tell which.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/ftp_session.h"
#include "ftp/transfer_queue.h"
#include "listing/ftp_entry.h"

struct FolderOutcome {
  bool cancelled = false;
  bool lost = false;  // the connection went away before the end
  // "path/below/the/top: reason" for each entry that did not arrive whole.
  std::vector<std::string> notCopied;
  // Where a downloaded file goes when someone is to be asked; empty: its own name, replaced.
  CFtpSession::LocalTargetChooser chooseTarget;
  // Files handed to the session's queue: the last one's index, when there are any. Their
  // results are written here in the order they were handed over.
  std::optional<std::size_t> lastQueued;
  bool Whole() const { return !cancelled && !lost && notCopied.empty(); }
};

// After a folder transfer that was not cancelled: a message naming what did not arrive.
void ReportNotCopied(ISessionHost& host, const std::string& folder, const FolderOutcome& outcome);

class CFolderTransfer {
 public:
  static constexpr int kMaxFolderDepth = 64;
  static constexpr std::size_t kMaxLocalPath = 4000;

  // Upload level for a local folder.
  CFolderTransfer(CFtpSession& session, const std::string& localFolder);
  // Download level: enters remoteFolder and makes the local folder localBase (default: the
  // private temporary folder) + localRelative (one level; an existing folder is fine).
  CFolderTransfer(CFtpSession& session, SOCKET ctrl, const std::string& remoteFolder,
                  const std::string& localRelative, const std::string& localBase = {});
  virtual ~CFolderTransfer();
  CFolderTransfer(const CFolderTransfer&) = delete;
  CFolderTransfer& operator=(const CFolderTransfer&) = delete;

  // Upload: sends the local folder's entries into the remote folder, recursing into folders
  // but not into links to folders (a link to a file sends the file). Does nothing unless
  // Answered(). Returns 1 when everything arrived, 6 after a Cancel, 5 otherwise.
  int UploadContents();
  // Download: lists the remote folder (ListFolderEntries), then fetches its files and recurses
  // into its folders; a link to a folder is not followed, a link to a file comes as a file of
  // the link's name. Returns 6 after a Cancel, else the listing result (2 when a listing was
  // obtained), or 0 when the level could not be entered.
  int DownloadContents(SOCKET ctrl);

  // Upload: the server answered the request to make the remote folder.
  bool Answered() const { return m_bAnswered != 0; }
  const std::string& RemoteName() const { return m_strRemoteName; }
  const std::string& LocalTarget() const { return m_strLocalTarget; }
  const FolderOutcome& Outcome() const { return *m_pOutcome; }
  void SetTargetChooser(CFtpSession::LocalTargetChooser choose) {
    m_pOutcome->chooseTarget = std::move(choose);
  }

 private:
  // A child level: one deeper, sharing the outcome of its parent.
  struct Parent {
    FolderOutcome* outcome;
    int depth;
    std::string shown;  // the parent's path below the top folder, "" for the top
    std::string base;   // download: the local folder the top level went into
  };
  CFolderTransfer(CFtpSession& session, const std::string& localFolder, const Parent& parent);
  CFolderTransfer(CFtpSession& session, SOCKET ctrl, const std::string& remoteFolder,
                  const std::string& localRelative, const Parent& parent);
  Parent ForChild() const;
  std::string Shown(const std::string& name) const;
  void NotCopied(const std::string& name, const std::string& why);
  bool Stopped() const;
  // The queue files go through when several sessions share them; null: one by one here.
  CTransferQueue* Queue() const;
  int UploadFolder();                    // UploadContents' walk: 0, or 5 when not entered
  int DownloadFolderLevel(SOCKET ctrl);  // DownloadContents' listing and walk
  void ProcessEntries(const std::string& localRelative, const std::vector<FTP_ENTRY>& entries);
  // A link the server enters as a folder (the session is back here afterwards).
  bool IsLinkToFolder(const std::string& name);
  void Enqueue(QueuedFile file, const std::string& name);
  // Top level: opens the queue for the transfer unless one runs already; the end of the walk
  // waits for this transfer's files.
  std::unique_ptr<CTransferQueue> OpenQueue();
  void EndQueue(std::unique_ptr<CTransferQueue> own);

  CFtpSession& m_session;
  FolderOutcome m_ownOutcome;  // the top level's
  FolderOutcome* m_pOutcome;
  int m_nDepth;
  std::string m_strShown;
  std::string m_strRemoteName;   // upload: folder made; download: folder listed
  std::string m_strLocalPath;    // upload: the local folder; download: relative path
  std::string m_strSavedDir;     // remote directory when the level was made
  std::string m_strLocalBase;    // download: the local folder of the top level
  std::string m_strLocalTarget;  // download: where this level's files go
  std::string m_strHere;         // the remote folder this level's files are in
  SOCKET m_sockCtrl = plat::INVALID_SOCKET;
  int m_bAnswered = 0;
  bool m_bEntered = false;   // download: the remote folder was entered
  std::string m_strFailure;  // why the level could not be made or entered
};
