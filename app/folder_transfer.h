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
#pragma once

#include <string>

#include "ftp/ftp_session.h"

class CFolderTransfer {
 public:
  static constexpr int kMaxFolderDepth = 64;
  static constexpr std::size_t kMaxLocalPath = 4000;

  // Upload level for a local folder.
  CFolderTransfer(CFtpSession& session, const std::string& localFolder, int depth = 0);
  // Download level: enters remoteFolder and makes the local folder temporary folder +
  // localRelative (one level; an existing folder is fine).
  CFolderTransfer(CFtpSession& session, SOCKET ctrl, const std::string& remoteFolder,
                  const std::string& localRelative, int depth = 0);
  virtual ~CFolderTransfer();
  CFolderTransfer(const CFolderTransfer&) = delete;
  CFolderTransfer& operator=(const CFolderTransfer&) = delete;

  // Upload: sends the local folder's entries into the remote folder, recursing into folders.
  // Does nothing unless Answered(). Returns 1.
  int UploadContents();
  // Download: lists the remote folder, then ProcessListing. Returns the listing result
  // (2 when a listing was obtained), or 0 when the level could not be entered.
  int DownloadContents(SOCKET ctrl);
  // Downloads the files of a listing file and recurses into its folders; deletes the file.
  virtual void ProcessListing(const std::string& localRelative, const std::string& listingFile);

  // Upload: the server answered the request to make the remote folder.
  bool Answered() const { return m_bAnswered != 0; }
  const std::string& RemoteName() const { return m_strRemoteName; }
  const std::string& LocalTarget() const { return m_strLocalTarget; }

 private:
  CFtpSession& m_session;
  int m_nDepth;
  std::string m_strRemoteName;   // upload: folder made; download: folder listed
  std::string m_strLocalPath;    // upload: the local folder; download: relative path
  std::string m_strSavedDir;     // remote directory when the level was made
  std::string m_strLocalTarget;  // download: where this level's files go
  SOCKET m_sockCtrl = plat::INVALID_SOCKET;
  int m_bAnswered = 0;
  bool m_bEntered = false;  // download: the remote folder was entered
};
