#include "ftp/listing_service.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "listing/list_helper.h"
#include "listing/listing_cache.h"
#include "listing/mlsd.h"

namespace {

// The server does not know MLSD after all (500, 502) or not with this folder (501, 504).
bool MlsdRefused(const CFtpSession& session) {
  const int code = session.m_nLastReply;
  return session.m_szCmd.rfind("MLSD", 0) == 0 &&
         (code == 500 || code == 501 || code == 502 || code == 504);
}

// An MLSD cache file's entries; the times they give are kept for this folder's downloads.
std::vector<FTP_ENTRY> ReadMlsdEntries(CFtpSession& session,
                                       const std::function<bool()>& keepGoing) {
  std::vector<FTP_ENTRY> entries;
  std::vector<std::optional<long long>> times;
  ReadMlsdCacheFile(session.m_szListFile, static_cast<long long>(std::time(nullptr)), entries,
                    times, keepGoing);
  std::unordered_map<std::string, long long> listed;
  const std::string dir = KnownCurrentDir(session);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (times[i]) listed[RemoteChildPath(dir, CListHelper::LinkName(entries[i]))] = *times[i];
  }
  session.KeepListedTimes(std::move(listed));
  return entries;
}

ListingClass ClassOf(TransferResult fetched) {
  switch (fetched) {
    case TransferResult::Done:
      return ListingClass::Listed;
    case TransferResult::Aborted:
      return ListingClass::Aborted;
    default:
      return ListingClass::Failed;
  }
}

}  // namespace

ListingResult FetchListing(CFtpSession& session, SOCKET sock, const std::string& command) {
  session.GetCurrentDir();
  const std::string listFile = ListingCachePath(session, session.m_szCurDir);
  session.m_szListFile = listFile;
  session.Host().ProgressActivity("Retrieving Directory " + session.m_szCurDir + " From " +
                                  session.m_strHost);

  ListingResult out;
  out.folder = session.m_szCurDir;
  std::error_code ec;
  if (!session.m_bListingStale && std::filesystem::is_regular_file(listFile, ec)) {
    out.fromCache = true;
    out.transfer = TransferResult::Done;
  } else {
    // The old listing goes first: a LIST that fails or is aborted must not leave it (or a
    // partial one) to be shown and reused as if it were current.
    std::filesystem::remove(listFile, ec);
    // Another window connected to the same server may have removed the folder on closing.
    std::filesystem::create_directories(ListingFolderOf(session), ec);
    out.transfer = ToTransferResult(session.RecvFile(sock, command, listFile, 'A'));
    session.m_bListingStale = 0;
    // The cache must read back as what it holds: an MLSD listing says so in its first line.
    if (out.transfer == TransferResult::Done && command == "MLSD" && !MarkMlsdCacheFile(listFile))
      out.transfer = TransferResult::Failed;
    if (out.transfer != TransferResult::Done) std::filesystem::remove(listFile, ec);
  }
  out.cls = ClassOf(out.transfer);
  return out;
}

ListingResult ListCurrentDirectory(CFtpSession& session, CListHelper& table, ListingFill fill) {
  auto store = [&](std::vector<FTP_ENTRY> entries) {
    if (fill == ListingFill::WithTypes) return table.FillRemote(std::move(entries));
    const int count = static_cast<int>(entries.size());
    table.SetRows(ListTable::Remote, std::move(entries));
    return count;
  };
  if (!session.m_bConnected) {
    session.Host().MessageBox("Not Connected To Any System", "Not Connected");
    store({});
    ListingResult out;
    out.cls = ListingClass::NotConnected;
    return out;
  }
  ListingResult out =
      FetchListing(session, session.m_sockCtrl, session.ListsWithMlsd() ? "MLSD" : "LIST");
  if (out.transfer == TransferResult::SetupFailed && session.ListsWithMlsd() &&
      MlsdRefused(session)) {
    // Offered in FEAT but refused: LIST serves this connection.
    session.MlsdWasRefused();
    out = FetchListing(session, session.m_sockCtrl, "LIST");
  }
  table.CountListingFields(session.m_szListFile);
  std::vector<FTP_ENTRY> entries;
  if (out.ok()) {
    // The user may abort a long listing: hand events to the loop now and then (a pump per line
    // would cost more than the parse).
    using Clock = std::chrono::steady_clock;
    constexpr auto kPumpEvery = std::chrono::milliseconds(20);
    Clock::time_point nextPump{};
    unsigned line = 0;
    auto keepGoing = [&]() {
      if ((line++ & 63) == 0) {
        const auto now = Clock::now();
        if (now >= nextPump) {
          session.PumpOneMessage();
          nextPump = now + kPumpEvery;
        }
      }
      return !session.AbortRequested();
    };
    if (IsMlsdCacheFile(session.m_szListFile)) {
      entries = ReadMlsdEntries(session, keepGoing);
    } else {
      session.KeepListedTimes({});
      entries = table.ReadListingEntries(session.m_szListFile, session.m_nSystemType, keepGoing);
    }
    if (session.AbortRequested()) out.cls = ListingClass::Aborted;
  }
  out.entries = store(std::move(entries));
  return out;
}

ListingResult ListOrGoBack(CFtpSession& session, CListHelper& table, const std::string& backTo,
                           ListingFill fill) {
  ListingResult out = ListCurrentDirectory(session, table, fill);
  if (out.transfer != TransferResult::Aborted || backTo.empty()) return out;
  // Cancelled before the listing arrived: the folder the user came from, listed again. Once:
  // a second Cancel leaves the list empty.
  const std::string from = backTo;  // backTo may be the session's own member
  session.ClearAbort();
  session.ChangeDir(from);
  return ListCurrentDirectory(session, table, fill);
}

int PopulateRemote(CFtpSession& session, CListHelper& table) {
  return ListOrGoBack(session, table, session.m_strPrevDir, ListingFill::WithTypes).entries;
}

int CFtpSession::ListDirectory(SOCKET sock, const std::string& command) {
  return static_cast<int>(FetchListing(*this, sock, command).transfer);
}

int CFtpSession::ReadListing(const std::string& /*name*/) {
  return ListOrGoBack(*this, TheListHelper(), m_strPrevDir).entries;
}

std::string ListingFolderOf(const CFtpSession& session) {
  return session.m_strCacheDir.empty() ? ListingCacheFolder(session.Settings().strProgramDir)
                                       : session.m_strCacheDir;
}

std::string ListingCachePath(const CFtpSession& session, const std::string& dir) {
  return ListingFolderOf(session) + ListingNameOf(dir) + ".ftp";
}

std::string KnownCurrentDir(const CFtpSession& session) {
  const std::string& dir = session.m_szCurDir;
  const bool replyLine = dir.size() >= 4 && std::isdigit(static_cast<unsigned char>(dir[0])) &&
                         std::isdigit(static_cast<unsigned char>(dir[1])) &&
                         std::isdigit(static_cast<unsigned char>(dir[2])) &&
                         (dir[3] == ' ' || dir[3] == '-');
  return replyLine ? DirFromPwdReply(dir) : dir;
}

void MarkListingStale(const CFtpSession& session, const std::string& dir, bool subfolders) {
  std::error_code ec;
  std::filesystem::remove(ListingCachePath(session, dir), ec);
  if (!subfolders) return;
  // Names below dir start with the readable form of dir and a separator; a name that only looks
  // alike costs one LIST more, never a stale listing.
  const std::string prefix = ListingNamePrefix(RemoteChildPath(dir, ""));
  for (const auto& file : std::filesystem::directory_iterator(ListingFolderOf(session), ec)) {
    const std::string name = file.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) std::filesystem::remove(file.path(), ec);
  }
}

void MarkChangedListings(const CFtpSession& session, std::initializer_list<std::string> names) {
  const std::string dir = KnownCurrentDir(session);
  MarkListingStale(session, dir);
  for (const std::string& name : names) {
    const std::string path = RemoteChildPath(dir, name);
    MarkListingStale(session, path, true);
    // A name with a path ("sub/a", "../a") changes the folder it names as well.
    const auto slash = path.find_last_of('/');
    if (name.find('/') != std::string::npos && slash != std::string::npos)
      MarkListingStale(session, slash == 0 ? "/" : path.substr(0, slash));
  }
}
