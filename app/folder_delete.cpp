#include "app/folder_delete.h"

#include <algorithm>
#include <cstdio>

#include "app/folder_transfer.h"
#include "ftp/listing_service.h"

namespace {

constexpr std::size_t kMaxNamesShown = 20;

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

class TreeDelete {
 public:
  TreeDelete(CFtpSession& session, FolderDeleteOutcome& outcome)
      : m_session(session), m_outcome(outcome) {}

  // Empties and removes the folder name of the current directory; shown is its path below
  // the top folder.
  void Folder(const std::string& name, const std::string& shown, int depth) {
    if (Stopped()) return;
    if (depth > CFolderTransfer::kMaxFolderDepth) {
      NotDeleted(shown, "nested more than " + std::to_string(CFolderTransfer::kMaxFolderDepth) +
                            " levels deep");
      return;
    }
    m_session.GetCurrentDir();
    const std::string parent = m_session.m_szCurDir;
    if (parent.empty() || m_session.ChangeDir(name) != 2) {
      NotDeleted(shown, "could not be entered: " + m_session.m_szReply);
      return;
    }
    // A server that says yes and stays would have us empty the parent folder.
    m_session.GetCurrentDir();
    if (m_session.m_szCurDir == parent) {
      NotDeleted(shown, "could not be entered");
      return;
    }
    std::vector<FTP_ENTRY> files;
    std::vector<FTP_ENTRY> folders;
    m_skipped.clear();
    const bool listed = List(files, folders);
    if (!listed) NotDeleted(shown, "its listing could not be read");
    for (const std::string& odd : m_skipped) NotDeleted(shown + "/" + odd, "not inside the folder");
    for (const FTP_ENTRY& e : files) {
      if (Stopped()) break;
      const std::string target = WalkName(e);
      m_session.StatusText(0, "Deleting %s", target.c_str());
      if (m_session.DeleteRemoteFile(target) == 2)
        ++m_outcome.nFiles;
      else if (!Stopped())
        NotDeleted(shown + "/" + target, m_session.m_szReply);
    }
    for (const FTP_ENTRY& e : folders) Folder(e.szName, shown + "/" + e.szName, depth + 1);
    if (m_session.ChangeDir(parent) != 2) {
      // Nothing more is removed from a directory we are not sure to be in.
      NotDeleted(shown, "the folder above it could not be entered again");
      m_outcome.lost = true;
      return;
    }
    if (!listed || Stopped()) return;
    if (m_session.RemoveDir(name) == 2)
      ++m_outcome.nFolders;
    else if (!Stopped())
      NotDeleted(shown, m_session.m_szReply);
  }

 private:
  // The entries of the current directory, read from the server (never the listing cache).
  bool List(std::vector<FTP_ENTRY>& files, std::vector<FTP_ENTRY>& folders) {
    std::vector<FTP_ENTRY> entries;
    if (!ListFolderEntries(m_session, m_session.m_sockCtrl, entries).ok()) return false;
    for (FTP_ENTRY& e : entries) {
      // "../x" names something outside this folder: it is not ours to delete.
      if (WalkName(e).find('/') != std::string::npos) {
        m_skipped.push_back(WalkName(e));
        continue;
      }
      // A link goes with the files: DELE removes the link, not what it points to.
      (WalkKindOf(e) == WalkKind::Folder ? folders : files).push_back(std::move(e));
    }
    return true;
  }

  bool Stopped() {
    if (m_session.AbortRequested()) m_outcome.cancelled = true;
    if (!m_session.m_bConnected) m_outcome.lost = true;
    return m_outcome.cancelled || m_outcome.lost;
  }

  void NotDeleted(const std::string& shown, const std::string& why) {
    m_outcome.notDeleted.push_back(why.empty() ? shown : shown + ": " + why);
  }

  CFtpSession& m_session;
  FolderDeleteOutcome& m_outcome;
  std::vector<std::string> m_skipped;  // names of the last listing that leave the folder
};

}  // namespace

FolderDeleteOutcome DeleteRemoteTree(CFtpSession& session, const std::string& name) {
  FolderDeleteOutcome outcome;
  TreeDelete(session, outcome).Folder(name, name, 1);
  return outcome;
}

void AddOutcome(FolderDeleteOutcome& total, const FolderDeleteOutcome& more) {
  total.nFiles += more.nFiles;
  total.nFolders += more.nFolders;
  total.cancelled = total.cancelled || more.cancelled;
  total.lost = total.lost || more.lost;
  total.notDeleted.insert(total.notDeleted.end(), more.notDeleted.begin(), more.notDeleted.end());
}

std::string DeletedCountText(const FolderDeleteOutcome& outcome) {
  std::string text = "Deleted " + Counted(outcome.nFiles, "file", "files") + " and " +
                     Counted(outcome.nFolders, "folder", "folders");
  if (outcome.cancelled) text += ", then cancelled";
  if (outcome.lost) text += "; the connection was lost";
  if (outcome.notDeleted.empty()) return text;
  text += ". Not deleted:";
  const std::size_t shown = std::min(outcome.notDeleted.size(), kMaxNamesShown);
  for (std::size_t i = 0; i < shown; ++i) text += "\n" + outcome.notDeleted[i];
  if (outcome.notDeleted.size() > shown)
    text += "\n... and " + std::to_string(outcome.notDeleted.size() - shown) + " more";
  return text;
}
