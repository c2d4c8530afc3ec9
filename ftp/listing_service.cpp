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

namespace {

// Hands events to the loop now and then while a long listing is read (a pump per line would
// cost more than the parse), so the user may abort it.
std::function<bool()> PumpingKeepGoing(CFtpSession& session) {
  using Clock = std::chrono::steady_clock;
  return [&session, nextPump = Clock::time_point{}, line = 0u]() mutable {
    constexpr auto kPumpEvery = std::chrono::milliseconds(20);
    if ((line++ & 63) == 0) {
      const auto now = Clock::now();
      if (now >= nextPump) {
        session.PumpOneMessage();
        nextPump = now + kPumpEvery;
      }
    }
    return !session.AbortRequested();
  };
}

// The one reader of a fetched listing (m_szListFile), MLSD or LIST: the entries the list,
// the folder download and the folder delete all work from. table keeps the field count.
std::vector<FTP_ENTRY> ReadFetchedListing(CFtpSession& session, CListHelper& table,
                                          bool keepTimes = true) {
  table.CountListingFields(session.m_szListFile);
  const std::function<bool()> keepGoing = PumpingKeepGoing(session);
  if (IsMlsdCacheFile(session.m_szListFile)) return ReadMlsdEntries(session, keepGoing);
  if (keepTimes) session.KeepListedTimes({});
  return table.ReadListingEntries(session.m_szListFile, session.m_nSystemType, keepGoing);
}

bool EmptyFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec) == 0 && !ec;
}

// LIST of a walk: "LIST -a" while the connection takes it. A server that refuses it, or
// takes "-a" for a name and lists nothing where LIST lists something, gets LIST from then on.
ListingResult FetchListAll(CFtpSession& session, SOCKET sock) {
  session.ListAfresh();
  if (!session.ListsAll()) return FetchListing(session, sock, "LIST");
  ListingResult out = FetchListing(session, sock, "LIST -a");
  if (out.transfer == TransferResult::Aborted || !session.m_bConnected) return out;
  const bool refused = !out.ok() && session.m_nLastReply >= 500 && session.m_nLastReply < 600;
  // "-a" lists "." and "..": nothing at all may be "-a" read as a name.
  const bool empty = out.ok() && EmptyFile(session.m_szListFile);
  if (!refused && !empty) return out;
  session.ListAfresh();
  ListingResult plain = FetchListing(session, sock, "LIST");
  if (plain.ok() && (refused || !EmptyFile(session.m_szListFile))) session.ListAllWasRefused();
  return plain;
}

// An MLSD listing's entries with what a LIST of the same folder says of links: a server whose
// MLSD follows links shows a link to a folder as a folder, and leaves a broken one out. Only
// links are taken from LIST: its names are less exact than MLSD's.
void AddListedLinks(std::vector<FTP_ENTRY>& entries, const std::vector<FTP_ENTRY>& listed) {
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < entries.size(); ++i) byName.emplace(WalkName(entries[i]), i);
  for (const FTP_ENTRY& l : listed) {
    const auto it = byName.find(WalkName(l));
    if (it == byName.end()) {
      if (!l.szLinkTarget.empty()) entries.push_back(l);
    } else if (!l.szLinkTarget.empty() && entries[it->second].szLinkTarget.empty()) {
      FTP_ENTRY& e = entries[it->second];
      e.szLinkTarget = l.szLinkTarget;
      e.szName += " -> " + l.szLinkTarget;
    }
  }
}

void RemoveFetched(const CFtpSession& session) {
  std::error_code ec;
  if (!session.m_szListFile.empty()) std::filesystem::remove(session.m_szListFile, ec);
}

}  // namespace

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
  std::vector<FTP_ENTRY> entries;
  if (out.ok()) {
    entries = ReadFetchedListing(session, table);
    if (session.AbortRequested()) out.cls = ListingClass::Aborted;
  } else {
    table.CountListingFields(session.m_szListFile);
  }
  out.entries = store(std::move(entries));
  return out;
}

ListingResult ListFolderEntries(CFtpSession& session, SOCKET sock,
                                std::vector<FTP_ENTRY>& entries) {
  entries.clear();
  CListHelper reader;
  ListingResult out;
  const bool mlsd = session.ListsWithMlsd();
  if (mlsd) {
    session.ListAfresh();
    out = FetchListing(session, sock, "MLSD");
    if (out.transfer == TransferResult::SetupFailed && MlsdRefused(session)) {
      session.MlsdWasRefused();
      RemoveFetched(session);
      return ListFolderEntries(session, sock, entries);
    }
  } else {
    out = FetchListAll(session, sock);
  }
  if (out.ok()) entries = ReadFetchedListing(session, reader);
  RemoveFetched(session);
  if (mlsd && out.ok() && !session.AbortRequested()) {
    const ListingResult links = FetchListAll(session, sock);
    if (links.ok())
      AddListedLinks(entries, ReadFetchedListing(session, reader, false));
    else if (links.transfer == TransferResult::Aborted)
      out.transfer = TransferResult::Aborted;
    RemoveFetched(session);
  }
  out.cls = ClassOf(out.transfer);
  if (out.ok() && session.AbortRequested()) out.cls = ListingClass::Aborted;
  if (!out.ok()) entries.clear();
  out.entries = static_cast<int>(entries.size());
  return out;
}

WalkKind WalkKindOf(const FTP_ENTRY& entry) {
  if (!entry.szLinkTarget.empty()) return WalkKind::Link;
  return entry.szType == "Folder" ? WalkKind::Folder : WalkKind::File;
}

std::string WalkName(const FTP_ENTRY& entry) {
  return CListHelper::LinkName(entry);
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
