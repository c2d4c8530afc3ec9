#include "listing/listing_cache.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "listing/list_helper.h"
#include "listing/mlsd.h"

namespace {

// File systems allow 255 bytes: the readable part, "~", 16 hex digits and ".ftp".
constexpr std::size_t kReadablePart = 200;
// The readable part of a connection's folder name: enough to tell the folders apart by eye.
constexpr std::size_t kReadableConnection = 64;

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The view shows the previous directory again when a LIST is aborted before its data; this
// guards that detour against running into itself when the user keeps aborting.
int g_nGoingBack = 0;
// Entries that the detour put into the table, for the ReadListing that asked for the listing.
int g_nWentBackCount = -1;

}  // namespace

std::string ListingReadableName(const std::string& dir) {
  std::string name;
  name.reserve(dir.size());
  for (char c : dir) {
    switch (c) {
      case '\\':
      case '/':
      case '(':
      case ')':
      case '\0':
        name += '_';
        break;
      case ':':
        break;
      default:
        name += c;
    }
  }
  return name;
}

std::string ListingNameOf(const std::string& dir) {
  // The readable form alone is shared by "/a_b" and "/a/b": the hash of the exact path keeps
  // every directory its own file.
  std::string name = ListingReadableName(dir);
  if (name.size() > kReadablePart) name.resize(kReadablePart);
  char hash[24];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(dir)));
  return name + hash;
}

std::string ListingCacheFolder() {
  return ProgramSettings().strProgramDir + "Cache/";
}

std::string ConnectionCacheFolder(const std::string& host, const std::string& user) {
  // "name:port", "[v6]:port" or a bare name or v6 address (port 21).
  std::string name = host;
  std::string port = "21";
  const auto colon = host.rfind(':');
  const bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    const auto close = host.find(']');
    name = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && colon != std::string::npos && colon > close)
      port = host.substr(colon + 1);
  } else if (colon != std::string::npos && host.find(':') == colon) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (port.empty()) port = "21";

  std::string readable;
  for (char c : user + "@" + name + "_" + port) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '@';
    readable += plain ? c : '_';
  }
  if (readable.size() > kReadableConnection) readable.resize(kReadableConnection);
  char hash[16];
  std::snprintf(
      hash, sizeof hash, "~%08llx",
      static_cast<unsigned long long>(Fnv1a(name + '\n' + port + '\n' + user) & 0xffffffffull));
  return ListingCacheFolder() + readable + hash + "/";
}

std::string ListingFolderOf(const CFtpSession& session) {
  return session.m_strCacheDir.empty() ? ListingCacheFolder() : session.m_strCacheDir;
}

std::string ListingCachePath(const CFtpSession& session, const std::string& dir) {
  return ListingFolderOf(session) + ListingNameOf(dir) + ".ftp";
}

int CFtpSession::ListDirectory(SOCKET sock, const std::string& command) {
  GetCurrentDir();
  m_szListFile = ListingCachePath(*this, m_szCurDir);
  Host().ProgressActivity("Retrieving Directory " + m_szCurDir + " From " + m_strHost);

  std::error_code ec;
  int result;
  if (!m_bListingStale && std::filesystem::is_regular_file(m_szListFile, ec)) {
    result = 2;
  } else {
    // The old listing goes first: a LIST that fails or is aborted must not leave it (or a
    // partial one) to be shown and reused as if it were current.
    std::filesystem::remove(m_szListFile, ec);
    // Another window connected to the same server may have removed the folder on closing.
    std::filesystem::create_directories(ListingFolderOf(*this), ec);
    result = RecvFile(sock, command, m_szListFile, 'A');
    m_bListingStale = 0;
    // The cache must read back as what it holds: an MLSD listing says so in its first line.
    if (result == 2 && command == "MLSD" && !MarkMlsdCacheFile(m_szListFile)) result = 5;
    if (result != 2) std::filesystem::remove(m_szListFile, ec);
  }

  if (result == 6 && g_nGoingBack == 0 && !m_strPrevDir.empty()) {
    // Aborted before any data: go back to the directory the view came from and show it.
    ++g_nGoingBack;
    m_bAbort = 0;  // that abort has been served
    ChangeDir(m_strPrevDir);
    g_nWentBackCount = ReadListing();
    --g_nGoingBack;
  }
  return result;
}

namespace {

// The server does not know MLSD after all (500, 502) or not with this folder (501, 504).
bool MlsdRefused(const CFtpSession& session) {
  const int code = session.m_nLastReply;
  return session.m_szCmd.rfind("MLSD", 0) == 0 &&
         (code == 500 || code == 501 || code == 502 || code == 504);
}

}  // namespace

int CFtpSession::ReadListing(const std::string& /*name*/) {
  CListHelper& helper = TheListHelper();
  if (!m_bConnected) {
    Host().MessageBox("Not Connected To Any System", "Not Connected");
    helper.Clear(ListTable::Remote);
    return 0;
  }
  g_nWentBackCount = -1;
  int r = ListDirectory(m_sockCtrl, ListsWithMlsd() ? "MLSD" : "LIST");
  if (r == 0 && ListsWithMlsd() && MlsdRefused(*this)) {
    // Offered in FEAT but refused: LIST serves this connection.
    m_bMlsdRefused = true;
    r = ListDirectory(m_sockCtrl, "LIST");
  }
  if (r == 6 && g_nWentBackCount >= 0) {
    // The previous directory's listing is in the table now.
    const int count = g_nWentBackCount;
    g_nWentBackCount = -1;
    return count;
  }
  helper.CountListingFields(m_szListFile);
  if (r != 2) {
    helper.Clear(ListTable::Remote);
    return 0;
  }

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
        PumpOneMessage();
        nextPump = now + kPumpEvery;
      }
    }
    return !m_bAbort;
  };
  if (IsMlsdCacheFile(m_szListFile)) return ReadMlsdListing(keepGoing);
  m_listedTimes.clear();
  return helper.ReadListingFile(m_szListFile, m_nSystemType, keepGoing);
}

// The entries of an MLSD cache file into the remote table; the times they give are kept for
// the downloads of this connection.
int CFtpSession::ReadMlsdListing(const std::function<bool()>& keepGoing) {
  std::vector<FTP_ENTRY> entries;
  std::vector<std::optional<long long>> times;
  ReadMlsdCacheFile(m_szListFile, static_cast<long long>(std::time(nullptr)), entries, times,
                    keepGoing);
  // Only the folder listed last: downloads come from it, and the record stays small.
  m_listedTimes.clear();
  const std::string dir = KnownCurrentDir(*this);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (times[i])
      m_listedTimes[RemoteChildPath(dir, CListHelper::LinkName(entries[i]))] = *times[i];
  }
  const int count = static_cast<int>(entries.size());
  TheListHelper().SetRows(ListTable::Remote, std::move(entries));
  return count;
}

std::string KnownCurrentDir(const CFtpSession& session) {
  const std::string& dir = session.m_szCurDir;
  const bool replyLine = dir.size() >= 4 && std::isdigit(static_cast<unsigned char>(dir[0])) &&
                         std::isdigit(static_cast<unsigned char>(dir[1])) &&
                         std::isdigit(static_cast<unsigned char>(dir[2])) &&
                         (dir[3] == ' ' || dir[3] == '-');
  return replyLine ? DirFromPwdReply(dir) : dir;
}

std::string RemoteChildPath(const std::string& dir, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  // Servers that name folders with backslashes (some Windows ones) join with them too.
  const char sep =
      dir.find('/') == std::string::npos && dir.find('\\') != std::string::npos ? '\\' : '/';
  if (!dir.empty() && dir.back() == sep) return dir + name;
  return dir + sep + name;
}

void MarkListingStale(const CFtpSession& session, const std::string& dir, bool subfolders) {
  std::error_code ec;
  std::filesystem::remove(ListingCachePath(session, dir), ec);
  if (!subfolders) return;
  // Names below dir start with the readable form of dir and a separator; a name that only looks
  // alike costs one LIST more, never a stale listing.
  std::string prefix = ListingReadableName(RemoteChildPath(dir, ""));
  if (prefix.size() > kReadablePart) prefix.resize(kReadablePart);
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
