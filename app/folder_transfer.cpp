/*
 * Copies a whole folder tree between the local disk and the FTP server, with one CFolderTransfer
 * object for each folder level. A constructor prepares the level from the session's current
 * directory, the contents call walks the entries and makes a child level for a subfolder, and the
 * destructor changes back. The levels share one outcome, owned by the top one, which gathers
 * cancel, loss and the names not copied. Files go straight over the session, or into its transfer
 * queue when that runs in parallel; the top level waits for queued files before it judges the
 * result.
 */
#include "app/folder_transfer.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/local_files.h"
#include "ftp/listing_service.h"
#include "platform/files.h"

namespace {

constexpr const char* kNoRemoteFolder =
    "Error Creating Remote Directory\nPossible a Premissions Problem";
// More names than fit in a message box are counted instead.
constexpr std::size_t kMaxNamesShown = 20;

// The last component of a local folder path (trailing separators ignored).
std::string LastComponent(const std::string& folder) {
  // Trailing separators go first, so "/home/u/docs/" gives "docs". The loop leaves a lone "/"
  // standing, which ends as an empty name, and for that the upload constructor makes no remote
  // folder.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\t');
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::size_t lead = name.find_first_not_of("/\t");
  return lead == std::string::npos ? std::string() : name.substr(lead);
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

void ReportNotCopied(ISessionHost& host, const std::string& folder, const FolderOutcome& outcome) {
  if (outcome.Whole() || outcome.cancelled) return;
  std::string text = "Folder " + folder + " was not copied whole.";
  if (outcome.lost) text += " The connection was lost.";
  if (!outcome.notCopied.empty()) text += " Not copied:";
  const std::size_t shown = std::min(outcome.notCopied.size(), kMaxNamesShown);
  for (std::size_t i = 0; i < shown; ++i) text += "\n" + outcome.notCopied[i];
  // With 23 names the box lists 20 and ends in "... and 3 more".
  if (outcome.notCopied.size() > shown)
    text += "\n... and " + std::to_string(outcome.notCopied.size() - shown) + " more";
  host.MessageBox(text);
}

// Depth -1 here makes the top level 0, the value OpenQueue and EndQueue test for, and the null
// outcome makes the level use its own.
CFolderTransfer::CFolderTransfer(CFtpSession& session, const std::string& localFolder)
    : CFolderTransfer(session, localFolder, Parent{nullptr, -1, {}, {}}) {}

CFolderTransfer::CFolderTransfer(CFtpSession& session, const std::string& localFolder,
                                 const Parent& parent)
    : m_session(session),
      m_pOutcome(parent.outcome ? parent.outcome : &m_ownOutcome),
      m_nDepth(parent.depth + 1),
      m_strLocalPath(localFolder) {
  m_session.GetCurrentDir();
  m_strSavedDir = m_session.m_szCurDir;
  m_strRemoteName = LastComponent(localFolder);
  m_strShown = parent.shown.empty() ? m_strRemoteName : parent.shown + "/" + m_strRemoteName;
  if (m_strRemoteName.empty()) return;
  // An existing folder is refused with a reply: that still counts as answered.
  if (m_session.MakeDir(m_strRemoteName) != 0) m_bAnswered = 1;
}

CFolderTransfer::CFolderTransfer(CFtpSession& session, SOCKET ctrl, const std::string& remoteFolder,
                                 const std::string& localRelative, const std::string& localBase)
    : CFolderTransfer(session, ctrl, remoteFolder, localRelative,
                      Parent{nullptr, -1, {}, localBase}) {}

CFolderTransfer::CFolderTransfer(CFtpSession& session, SOCKET ctrl, const std::string& remoteFolder,
                                 const std::string& localRelative, const Parent& parent)
    : m_session(session),
      m_pOutcome(parent.outcome ? parent.outcome : &m_ownOutcome),
      m_nDepth(parent.depth + 1),
      m_strShown(parent.shown.empty() ? remoteFolder : parent.shown + "/" + remoteFolder),
      m_strRemoteName(remoteFolder),
      m_strLocalPath(localRelative),
      m_sockCtrl(ctrl) {
  // The base is kept with a closing slash so that the relative path can be appended as it is:
  // "/home/u/dl" and "pics/2020" give "/home/u/dl/pics/2020". An empty base stays empty, which
  // sends the child levels to the temporary folder too.
  m_strLocalBase =
      parent.base.empty() || parent.base.back() == '/' ? parent.base : parent.base + "/";
  m_strLocalTarget = m_strLocalBase.empty() ? plat::PrivateTempDir() : m_strLocalBase;
  m_session.GetCurrentDir();
  m_strSavedDir = m_session.m_szCurDir;
  int r = m_session.ChangeDir(remoteFolder);
  if (r != 2) {
    // Listing on regardless would fetch the parent folder again, level after level.
    m_strFailure =
        FormatText("Error 0x%x changing to dir %s", static_cast<unsigned>(r), remoteFolder.c_str());
    ErrorBox(m_session.Host(), "%s", m_strFailure.c_str());
    return;
  }
  m_session.GetCurrentDir();
  m_strHere = m_session.m_szCurDir;
  if (m_strLocalTarget.empty()) {
    m_strFailure = FormatText("Error 0x%x creating dir %s", static_cast<unsigned>(ENOENT),
                              "the temporary folder");
    ErrorBox(m_session.Host(), "%s", m_strFailure.c_str());
    return;
  }
  m_strLocalTarget += localRelative;
  if (!IsDirectory(m_strLocalTarget) && !CreateDirectoryTree(m_strLocalTarget) &&
      !IsDirectory(m_strLocalTarget)) {
    m_strFailure = FormatText("Error 0x%x creating dir %s", static_cast<unsigned>(errno),
                              m_strLocalTarget.c_str());
    ErrorBox(m_session.Host(), "%s", m_strFailure.c_str());
    return;
  }
  m_bEntered = true;
}

CFolderTransfer::~CFolderTransfer() {
  // Runs also for a level whose constructor gave up early. A child is destroyed at the end of its
  // loop pass, and this change brings the parent's loop back to its own directory.
  m_session.ChangeDir(m_strSavedDir);
}

CFolderTransfer::Parent CFolderTransfer::ForChild() const {
  // The pointer leads to the top level's outcome, so that level must outlive its children; they
  // are locals of the walking loops, which ensures it.
  return Parent{m_pOutcome, m_nDepth, m_strShown, m_strLocalBase};
}

std::string CFolderTransfer::Shown(const std::string& name) const {
  return m_strShown.empty() ? name : m_strShown + "/" + name;
}

void CFolderTransfer::NotCopied(const std::string& name, const std::string& why) {
  m_pOutcome->notCopied.push_back(why.empty() ? Shown(name) : Shown(name) + ": " + why);
}

// The abort request is cleared by the next reply the engine reads (the CWD back out of a
// level, say), so a Cancel is kept in the outcome as soon as it is seen.
bool CFolderTransfer::Stopped() const {
  // Neither flag is cleared here, so once one is set the loops of the enclosing levels end at
  // their next check as well.
  if (m_session.AbortRequested()) m_pOutcome->cancelled = true;
  if (!m_session.m_bConnected) m_pOutcome->lost = true;
  return m_pOutcome->cancelled || m_pOutcome->lost;
}

CTransferQueue* CFolderTransfer::Queue() const {
  CTransferQueue* queue = m_session.m_pQueue;
  return queue != nullptr && queue->Parallel() ? queue : nullptr;
}

void CFolderTransfer::Enqueue(QueuedFile file, const std::string& name) {
  // The callback takes the outcome pointer and the finished path, not this: a child level is
  // destroyed as soon as its folder is walked, while its files may still wait in the queue. The
  // outcome lives on in the top level.
  FolderOutcome* outcome = m_pOutcome;
  const bool upload = file.upload;
  file.remoteDir = m_strHere;
  file.done = [outcome, upload, shown = Shown(name)](const QueuedResult& r) {
    auto notCopied = [&](const std::string& why) {
      outcome->notCopied.push_back(why.empty() ? shown : shown + ": " + why);
    };
    // An upload counts as done with 1, a download with 2. A lost connection matters only when the
    // file missed that value, so one that got through before the loss isn't listed.
    if (r.result == 6)
      outcome->cancelled = true;
    else if (r.lost && r.result != (upload ? 1 : 2))
      notCopied(r.why.empty() ? std::string("the connection was lost") : r.why);
    else if (upload && r.result != 1)
      notCopied(r.why.empty() ? std::string("skipped") : r.why);
    else if (!upload && r.result == -1)
      notCopied("skipped");
    else if (!upload && r.result != 2)
      notCopied(r.why);
  };
  m_pOutcome->lastQueued = Queue()->Add(std::move(file));
}

std::unique_ptr<CTransferQueue> CFolderTransfer::OpenQueue() {
  // Null means there is nothing to close afterwards: a subfolder uses the queue of the top level,
  // and a queue already set on the session stays with whoever set it.
  if (m_nDepth != 0 || m_session.m_pQueue != nullptr) return nullptr;
  auto own = std::make_unique<CTransferQueue>(m_session, TransferConnections(m_session.Settings()));
  m_session.UseQueue(own.get());
  return own;
}

void CFolderTransfer::EndQueue(std::unique_ptr<CTransferQueue> own) {
  if (m_nDepth != 0) return;
  CTransferQueue* queue = m_session.m_pQueue;
  if (queue != nullptr) {
    // Cancelling comes before the wait, so that no time is spent on files no longer wanted.
    if (m_pOutcome->cancelled) queue->Cancel();
    if (m_pOutcome->lastQueued) queue->WaitFor(*m_pOutcome->lastQueued);
  }
  if (own) {
    // The session must let go of the queue before own is destroyed at the end of this method, or
    // it would keep a dangling pointer.
    own->Finish();
    m_session.UseQueue(nullptr);
  }
}

int CFolderTransfer::UploadContents() {
  if (!m_bAnswered) return 1;
  std::unique_ptr<CTransferQueue> own = OpenQueue();
  const int r = UploadFolder();
  EndQueue(std::move(own));
  if (r != 0) return r;
  // Called for its side effect: a cancel or loss during the last file has met no loop check yet
  // and must count in the result. 1 means whole, 5 incomplete, 6 cancelled. A parent can ignore
  // its child's result because the outcome is shared.
  Stopped();
  if (m_pOutcome->cancelled) return 6;
  return m_pOutcome->Whole() ? 1 : 5;
}

int CFolderTransfer::UploadFolder() {
  int r = m_session.ChangeDir(m_strRemoteName);
  if (r != 2) {
    // Sending on would put the files into the parent folder.
    ErrorBox(m_session.Host(), "Error 0x%x changing to dir %s", static_cast<unsigned>(r),
             m_strRemoteName.c_str());
    m_pOutcome->notCopied.push_back(m_strShown + ": could not be entered");
    return 5;
  }
  if (Queue() != nullptr) {
    m_session.GetCurrentDir();
    m_strHere = m_session.m_szCurDir;
  }
  for (const std::string& name : FolderEntries(m_strLocalPath)) {
    if (Stopped()) break;
    std::string full = JoinLocal(m_strLocalPath, name);
    if (full.size() > kMaxLocalPath) {
      ErrorBox(m_session.Host(), "The local path %s is too long; it was not copied", full.c_str());
      NotCopied(name, "path too long");
      continue;
    }
    // A folder leaves the switch and goes on below; the other cases finish the entry with
    // continue. Folder links, broken links and special files only get a status text and don't
    // count as not copied, while a vanished entry is recorded.
    switch (LocalEntryKind(full)) {
      case LocalEntry::File:
      case LocalEntry::LinkToFile: {
        if (Queue() != nullptr) {
          Enqueue(QueuedFile{true, {}, name, full, {}}, name);
          continue;
        }
        // Counted before the send so that FailureTextSince returns only what was written for this
        // file, not the reason of an earlier failure.
        const unsigned long shown = m_session.ActivityTextCount();
        const int stored = m_session.StoreFile(full, name);
        if (stored == 6 || m_session.AbortRequested()) {
          m_pOutcome->cancelled = true;
        } else if (stored != 1) {
          // Every failure writes its reason; none means the transfer-type question was
          // cancelled.
          const std::string why = m_session.FailureTextSince(shown);
          NotCopied(name, why.empty() ? std::string("skipped") : why);
        }
        continue;
      }
      case LocalEntry::LinkToFolder:
        // "self -> ." or a link to / would send the same files over and over, or everything.
        m_session.StatusText(0, "Not Following Link To Folder %s", full.c_str());
        continue;
      case LocalEntry::BrokenLink:
        m_session.StatusText(0, "Not Sending Broken Link %s", full.c_str());
        continue;
      case LocalEntry::Special:
        m_session.StatusText(0, "Not Sending %s: Not A Regular File", full.c_str());
        continue;
      case LocalEntry::Missing:
        NotCopied(name, "gone before it was sent");
        continue;
      case LocalEntry::Folder:
        break;
    }
    // Checked before the child exists, because its constructor already creates the remote folder.
    if (m_nDepth + 1 > kMaxFolderDepth) {
      ErrorBox(m_session.Host(), "Folder %s is nested more than %d levels deep and was not copied",
               full.c_str(), kMaxFolderDepth);
      NotCopied(name, FormatText("nested more than %d levels deep", kMaxFolderDepth));
      continue;
    }
    CFolderTransfer child(m_session, full, ForChild());
    if (child.Answered()) {
      child.UploadContents();
    } else {
      m_session.Host().MessageBox(kNoRemoteFolder);
      NotCopied(name, "Error Creating Remote Directory");
    }
  }
  return 0;
}

// Returns 0 for a level that could not be prepared, 6 after a cancel, otherwise the result of
// reading the listing. Files that failed show only in the outcome.
int CFolderTransfer::DownloadContents(SOCKET ctrl) {
  if (!m_bEntered) return 0;
  std::unique_ptr<CTransferQueue> own = OpenQueue();
  const int r = DownloadFolderLevel(ctrl);
  EndQueue(std::move(own));
  Stopped();
  return m_pOutcome->cancelled ? 6 : r;
}

int CFolderTransfer::DownloadFolderLevel(SOCKET ctrl) {
  // A Cancel during the listing ends the transfer: the listing never goes back to another
  // folder, and the levels change back themselves.
  std::vector<FTP_ENTRY> entries;
  const ListingResult listed = ListFolderEntries(m_session, ctrl, entries);
  const int r = static_cast<int>(listed.transfer);
  if (listed.cls == ListingClass::Aborted) {
    m_pOutcome->cancelled = true;
    return 6;
  }
  if (listed.ok()) ProcessEntries(m_strLocalPath, entries);
  return r;
}

// Finds out by entering the link; a refusal counts as a file. If the way back fails the answer is
// still true, but the outcome is marked lost, so ProcessEntries stops at its next check and
// fetches nothing from the wrong directory.
bool CFolderTransfer::IsLinkToFolder(const std::string& name) {
  if (m_session.ChangeDir(name) != 2) return false;
  // Back by the absolute path: ".." of a link may be another folder than this one.
  if (m_session.ChangeDir(m_strHere) != 2) m_pOutcome->lost = true;
  return true;
}

void CFolderTransfer::ProcessEntries(const std::string& localRelative,
                                     const std::vector<FTP_ENTRY>& entries) {
  for (const FTP_ENTRY& entry : entries) {
    if (Stopped()) break;
    const WalkKind kind = WalkKindOf(entry);
    const std::string name = WalkName(entry);
    if (!IsSafeLocalName(name)) {
      // Not silently: the download is not the whole folder then.
      m_session.StatusText(0, "Unable To Create A Local File Named %s", name.c_str());
      NotCopied(name, "not a possible local file name");
      continue;
    }
    std::string local = JoinLocal(m_strLocalTarget, name);
    if (local.size() > kMaxLocalPath) {
      ErrorBox(m_session.Host(), "The local path %s is too long; it was not copied", local.c_str());
      NotCopied(name, "path too long");
      continue;
    }
    // A link is never followed into a folder; one to a file comes as a file of its name.
    if (kind == WalkKind::Link && IsLinkToFolder(name)) {
      m_session.StatusText(0, "Not Following Link To Folder %s", Shown(name).c_str());
      continue;
    }
    if (kind != WalkKind::Folder) {
      if (m_pOutcome->chooseTarget) {
        const std::optional<std::string> chosen = m_pOutcome->chooseTarget(m_strLocalTarget, name);
        // Looked at before the answer, since a cancel during the question may come with no path
        // and would pass for a skip.
        if (m_session.AbortRequested()) {
          m_pOutcome->cancelled = true;
          continue;
        }
        // Skipped at the user's word: the folder is as they want it.
        if (!chosen) continue;
        local = *chosen;
      }
      if (Queue() != nullptr) {
        Enqueue(QueuedFile{false, {}, name, local, {}}, name);
        continue;
      }
      const unsigned long shown = m_session.ActivityTextCount();
      const int got = m_session.RetrieveFile(name, local);
      if (got == 6 || m_session.AbortRequested())
        m_pOutcome->cancelled = true;
      else if (got == -1)
        NotCopied(name, "skipped");
      else if (got != 2)
        NotCopied(name, m_session.FailureTextSince(shown));
      continue;
    }
    if (m_nDepth + 1 > kMaxFolderDepth) {
      ErrorBox(m_session.Host(), "Folder %s is nested more than %d levels deep and was not copied",
               local.c_str(), kMaxFolderDepth);
      NotCopied(name, FormatText("nested more than %d levels deep", kMaxFolderDepth));
      continue;
    }
    // The child receives the path below the base, not the full one: "pics" and "2020" make
    // "pics/2020". It enters name relative to this level's directory, which must therefore be
    // current.
    CFolderTransfer child(m_session, m_sockCtrl, name, JoinLocal(localRelative, name), ForChild());
    const int listed = child.DownloadContents(m_sockCtrl);
    // Tested first: a child that could not be prepared returns 0 and would otherwise be put down
    // to an unreadable listing. 6 is left out because the shared outcome already holds the cancel.
    if (!child.m_strFailure.empty())
      NotCopied(name, child.m_strFailure);
    else if (listed != 2 && listed != 6)
      NotCopied(name, "its listing could not be read");
  }
}

int CFtpSession::DownloadFolder(const std::string& remoteFolder, const std::string& localName,
                                const std::string& localFolder,
                                const LocalTargetChooser& chooseTarget) {
  const std::string& name = localName.empty() ? remoteFolder : localName;
  // Checked before the level is made, because its constructor creates the local folder of this
  // name.
  if (!IsSafeLocalName(name)) {
    StatusText(0, "Unable To Create A Local File Named %s", name.c_str());
    return 0;
  }
  CFolderTransfer level(*this, m_sockCtrl, remoteFolder, name, localFolder);
  level.SetTargetChooser(chooseTarget);
  const int r = level.DownloadContents(m_sockCtrl);
  // Only a listing that was read leads to the summary box; after it, 5 tells a partial copy from a
  // whole one, 2.
  if (r != 2) return r;
  ReportNotCopied(Host(), remoteFolder, level.Outcome());
  return level.Outcome().Whole() ? 2 : 5;
}
