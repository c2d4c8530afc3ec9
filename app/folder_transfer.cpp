#include "app/folder_transfer.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/local_files.h"
#include "listing/list_helper.h"
#include "platform/files.h"

namespace {

constexpr const char* kNoRemoteFolder =
    "Error Creating Remote Directory\nPossible a Premissions Problem";

// The last component of a local folder path (trailing separators ignored).
std::string LastComponent(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\t');
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::size_t lead = name.find_first_not_of("/\t");
  return lead == std::string::npos ? std::string() : name.substr(lead);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The local folder's entries in the order the system gives them, "." and ".." left out.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

std::string JoinLocal(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

CFolderTransfer::CFolderTransfer(CFtpSession& session, const std::string& localFolder, int depth)
    : m_session(session), m_nDepth(depth), m_strLocalPath(localFolder) {
  m_session.GetCurrentDir();
  m_strSavedDir = m_session.m_szCurDir;
  m_strRemoteName = LastComponent(localFolder);
  if (m_strRemoteName.empty()) return;
  // An existing folder is refused with a reply: that still counts as answered.
  if (m_session.MakeDir(m_strRemoteName) != 0) m_bAnswered = 1;
}

CFolderTransfer::CFolderTransfer(CFtpSession& session, SOCKET ctrl, const std::string& remoteFolder,
                                 const std::string& localRelative, int depth)
    : m_session(session),
      m_nDepth(depth),
      m_strRemoteName(remoteFolder),
      m_strLocalPath(localRelative),
      m_sockCtrl(ctrl) {
  m_strLocalTarget = plat::PrivateTempDir();
  m_session.GetCurrentDir();
  m_strSavedDir = m_session.m_szCurDir;
  int r = m_session.ChangeDir(remoteFolder);
  if (r != 2) {
    // Listing on regardless would fetch the parent folder again, level after level.
    ErrorBox(m_session.Host(), "Error 0x%x changing to dir %s", static_cast<unsigned>(r),
             remoteFolder.c_str());
    return;
  }
  m_session.GetCurrentDir();
  if (m_strLocalTarget.empty()) {
    ErrorBox(m_session.Host(), "Error 0x%x creating dir %s", static_cast<unsigned>(ENOENT),
             "the temporary folder");
    return;
  }
  m_strLocalTarget += localRelative;
  if (!IsDirectory(m_strLocalTarget) && !CreateDirectoryTree(m_strLocalTarget) &&
      !IsDirectory(m_strLocalTarget)) {
    ErrorBox(m_session.Host(), "Error 0x%x creating dir %s", static_cast<unsigned>(errno),
             m_strLocalTarget.c_str());
    return;
  }
  m_bEntered = true;
}

CFolderTransfer::~CFolderTransfer() {
  m_session.ChangeDir(m_strSavedDir);
}

int CFolderTransfer::UploadContents() {
  if (!m_bAnswered) return 1;
  int r = m_session.ChangeDir(m_strRemoteName);
  if (r != 2) {
    // Sending on would put the files into the parent folder.
    ErrorBox(m_session.Host(), "Error 0x%x changing to dir %s", static_cast<unsigned>(r),
             m_strRemoteName.c_str());
    return 1;
  }
  for (const std::string& name : FolderEntries(m_strLocalPath)) {
    if (m_session.m_bAbort) break;
    std::string full = JoinLocal(m_strLocalPath, name);
    if (full.size() > kMaxLocalPath) {
      ErrorBox(m_session.Host(), "The local path %s is too long; it was not copied", full.c_str());
      continue;
    }
    if (!IsDirectory(full)) {
      m_session.StoreFile(full, name);
      continue;
    }
    if (m_nDepth + 1 > kMaxFolderDepth) {
      ErrorBox(m_session.Host(), "Folder %s is nested more than %d levels deep and was not copied",
               full.c_str(), kMaxFolderDepth);
      continue;
    }
    CFolderTransfer child(m_session, full, m_nDepth + 1);
    if (child.Answered())
      child.UploadContents();
    else
      m_session.Host().MessageBox(kNoRemoteFolder);
  }
  return 1;
}

int CFolderTransfer::DownloadContents(SOCKET ctrl) {
  if (!m_bEntered) return 0;
  // Cache names of different folders can coincide ("/a_b", "/a/b"): always list afresh.
  m_session.m_bListingStale = 1;
  int r = m_session.ListDirectory(ctrl, "LIST");
  std::string listingFile = m_session.m_szListFile;
  if (r == 2)
    ProcessListing(m_strLocalPath, listingFile);
  else if (!listingFile.empty())
    std::remove(listingFile.c_str());
  return r;
}

void CFolderTransfer::ProcessListing(const std::string& localRelative,
                                     const std::string& listingFile) {
  std::string text;
  if (plat::ReadWholeFile(listingFile, &text)) {
    std::vector<std::string> lines = SplitLines(text);
    int fieldCount = lines.empty() ? 0 : CListHelper::CountFields(lines[lines.size() > 1 ? 1 : 0]);
    for (const std::string& line : lines) {
      if (m_session.m_bAbort) break;
      FTP_ENTRY entry;
      // Lines that make no entry ("total 12", device files) are not files to fetch.
      if (!CListHelper::StoreListingLine(line, m_session.m_nSystemType, fieldCount, entry))
        continue;
      const std::string& name = entry.szName;
      if (!IsSafeLocalName(name)) {
        // Not silently: the download is not the whole folder then.
        m_session.StatusText(0, "Unable To Create A Local File Named %s", name.c_str());
        continue;
      }
      std::string local = JoinLocal(m_strLocalTarget, name);
      if (local.size() > kMaxLocalPath) {
        ErrorBox(m_session.Host(), "The local path %s is too long; it was not copied",
                 local.c_str());
        continue;
      }
      bool folder = (!line.empty() && line[0] == 'd') || line.find("<DIR>") != std::string::npos;
      if (!folder) {
        m_session.RetrieveFile(name, local);
        continue;
      }
      if (m_nDepth + 1 > kMaxFolderDepth) {
        ErrorBox(m_session.Host(),
                 "Folder %s is nested more than %d levels deep and was not copied", local.c_str(),
                 kMaxFolderDepth);
        continue;
      }
      CFolderTransfer child(m_session, m_sockCtrl, name, JoinLocal(localRelative, name),
                            m_nDepth + 1);
      child.DownloadContents(m_sockCtrl);
    }
  }
  std::remove(listingFile.c_str());
}

int CFtpSession::DownloadFolder(const std::string& remoteFolder, const std::string& localName) {
  const std::string& name = localName.empty() ? remoteFolder : localName;
  if (!IsSafeLocalName(name)) {
    StatusText(0, "Unable To Create A Local File Named %s", name.c_str());
    return 0;
  }
  CFolderTransfer level(*this, m_sockCtrl, remoteFolder, name);
  return level.DownloadContents(m_sockCtrl);
}
