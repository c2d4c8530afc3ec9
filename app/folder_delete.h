// Deleting a remote folder with everything in it. Servers remove only empty folders (RMD), so
// the tree is emptied first: files and links with DELE, sub-folders depth-first, each folder
// removed once it is empty. Links are removed, never followed, so nothing outside the folder
// is touched.
//
// The session ends in the remote directory it started in. A Cancel (m_bAbort) stops the
// deletion; what was deleted until then stays deleted.
#pragma once

#include <string>
#include <vector>

#include "ftp/ftp_session.h"

struct FolderDeleteOutcome {
  int nFiles = 0;    // files and links deleted
  int nFolders = 0;  // folders removed, the top one included
  bool cancelled = false;
  bool lost = false;  // the connection went away before the end
  // "path/below/the/top: reason" for each entry that is still there.
  std::vector<std::string> notDeleted;
  bool Whole() const { return !cancelled && !lost && notDeleted.empty(); }
};

// Deletes the folder name of the current remote directory and everything in it.
FolderDeleteOutcome DeleteRemoteTree(CFtpSession& session, const std::string& name);

// Adds another deletion's counts and failures to the total of a command.
void AddOutcome(FolderDeleteOutcome& total, const FolderDeleteOutcome& more);

// "Deleted 12 files and 3 folders", then what is still there and why.
std::string DeletedCountText(const FolderDeleteOutcome& outcome);
