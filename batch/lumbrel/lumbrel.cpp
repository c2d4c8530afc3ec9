/*
 * Keeps file entries in one process-wide SQLite connection and an in-memory list of entries not
 * yet written. Each exported call except the close first goes through Open, which sets up the
 * connection on first use and does nothing afterwards. Inserts and mode changes go through
 * Remember into the list, lookups ask the list before the table, and the write call moves the
 * whole list into the table in a single transaction. The state has no lock.
 */
#include "batch/lumbrel/lumbrel.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Entry {
  int kind = 1;
  sqlite3_int64 size = 0;
  sqlite3_int64 time = 0;
  // Unset means no mode was recorded, which differs from a recorded mode of 0; the table holds it
  // as NULL.
  std::optional<unsigned> mode;
};

struct Cache {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* query = nullptr;
  // Entries not written yet, in the order of their inserts, and where each path is in it.
  std::vector<std::pair<std::string, Entry>> pending;
  std::map<std::string, std::size_t> pendingAt;
};

// While db is set outside Open, both statements are prepared, because Open closes everything if
// any step fails. Find and WriteEntry rely on this.
Cache g_cache;

// Keeps one slot per path. After a, b, a the list has two entries: the second a finds index 0 in
// the map and overwrites that slot, so the indexes stay valid.
void Remember(const std::string& path, const Entry& entry) {
  auto [at, added] = g_cache.pendingAt.emplace(path, g_cache.pending.size());
  if (added)
    g_cache.pending.emplace_back(path, entry);
  else
    g_cache.pending[at->second].second = entry;
}

// How long the write waits for another process's write to end: those are one short
// transaction each, never a whole batch.
constexpr int kBusyMilliseconds = 10000;

// Unset and empty variables both give an empty string; any other result ends in a slash, which
// MakeFolders and the path joins need.
std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return {};
  std::string dir = value;
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool MakeFolders(const std::string& dir) {
  // The search starts at 1 to skip the root slash, and the trailing slash makes the last folder
  // count too: "/a/b/" creates "/a", then "/a/b".
  for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes up when a plain file has the name, so the final path is checked to be a
  // folder.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CacheFolder() {
  std::string dir = EnvFolder("LUMBREL_DIR");
  if (!dir.empty()) return dir;
  dir = EnvFolder("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as if it were unset.
  if (dir.empty() || dir[0] != '/') {
    std::string home = EnvFolder("HOME");
    if (home.empty()) return {};
    dir = home + ".local/share/";
  }
  return dir + "ferrow/";
}

bool Exec(const char* sql) {
  return sqlite3_exec(g_cache.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void Close() {
  // Statements are finalized before the connection, since sqlite3_close refuses to close while any
  // remain. Finalizing a null statement does nothing, so a half-opened cache can be closed too.
  sqlite3_finalize(g_cache.insert);
  sqlite3_finalize(g_cache.query);
  if (g_cache.db != nullptr) sqlite3_close(g_cache.db);
  g_cache = Cache{};  // unwritten entries are dropped
}

// A database of an earlier version has no mode column yet.
bool HaveModeColumn() {
  sqlite3_stmt* stmt = nullptr;
  // Preparing is enough for the test: it fails if the column is missing, and no row is read.
  if (sqlite3_prepare_v2(g_cache.db, "SELECT mode FROM cache_entries LIMIT 0", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    sqlite3_finalize(stmt);
    return true;
  }
  return Exec("ALTER TABLE cache_entries ADD COLUMN mode INTEGER");
}

bool Open() {
  if (g_cache.db != nullptr) return true;
  std::string dir = CacheFolder();
  if (dir.empty() || !MakeFolders(dir)) return false;
  std::string path = dir + "lumbrel.db";
  // A link in the database's place is refused: the cache is written only where it is ours.
  if (sqlite3_open_v2(path.c_str(), &g_cache.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it still has to be closed.
    Close();
    return false;
  }
  ::chmod(path.c_str(), 0600);
  // Set before the first statement, so that the setup below also waits for a lock instead of
  // failing at once.
  sqlite3_busy_timeout(g_cache.db, kBusyMilliseconds);
  // WAL with full syncs: a committed write survives a crash of the process or the machine,
  // and readers never wait for a writer.
  bool ok =
      Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=FULL") &&
      Exec(
          "CREATE TABLE IF NOT EXISTS cache_entries ("
          " path BLOB PRIMARY KEY, kind INTEGER NOT NULL,"
          " size INTEGER NOT NULL, filetime INTEGER NOT NULL, mode INTEGER)") &&
      HaveModeColumn() &&
      sqlite3_prepare_v2(g_cache.db,
                         "INSERT OR REPLACE INTO cache_entries (path, kind, size, filetime, mode)"
                         " VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &g_cache.insert, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(g_cache.db,
                         "SELECT kind, size, filetime, mode FROM cache_entries WHERE path = ?1", -1,
                         &g_cache.query, nullptr) == SQLITE_OK;
  if (!ok) Close();
  return ok;
}

// Insert and query both bind the path as a blob. SQLite never treats a text value and a blob as
// equal, so binding one of them as text would make lookups miss.
int BindPath(sqlite3_stmt* stmt, const std::string& path) {
  return sqlite3_bind_blob(stmt, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
}

// The entry of a file: the pending one, else the written one.
std::optional<Entry> Find(const char* path) {
  if (path == nullptr || !Open()) return std::nullopt;
  if (auto found = g_cache.pendingAt.find(path); found != g_cache.pendingAt.end())
    return g_cache.pending[found->second].second;
  sqlite3_stmt* stmt = g_cache.query;
  sqlite3_reset(stmt);
  std::optional<Entry> entry;
  if (BindPath(stmt, path) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    entry.emplace();
    entry->kind = sqlite3_column_int(stmt, 0);
    entry->size = sqlite3_column_int64(stmt, 1);
    entry->time = sqlite3_column_int64(stmt, 2);
    // Reading a NULL column as an integer gives 0, so the type is checked to keep "no mode" apart
    // from mode 0.
    if (sqlite3_column_type(stmt, 3) != SQLITE_NULL)
      entry->mode = static_cast<unsigned>(sqlite3_column_int64(stmt, 3));
  }
  // Ends the read; a statement left on its row would hold its read transaction open.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return entry;
}

bool WriteEntry(const std::string& path, const Entry& entry) {
  sqlite3_stmt* stmt = g_cache.insert;
  sqlite3_reset(stmt);
  bool ok = BindPath(stmt, path) == SQLITE_OK &&
            sqlite3_bind_int(stmt, 2, entry.kind) == SQLITE_OK &&
            sqlite3_bind_int64(stmt, 3, entry.size) == SQLITE_OK &&
            sqlite3_bind_int64(stmt, 4, entry.time) == SQLITE_OK &&
            (entry.mode ? sqlite3_bind_int64(stmt, 5, *entry.mode) : sqlite3_bind_null(stmt, 5)) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return ok;
}

}  // namespace

extern "C" {

int CacheDLL_fInsertEntry(const char* path, int kind, unsigned long size,
                          const LUMBREL_FILETIME* time) {
  // Opening here lets an unusable cache be reported at the insert, not only at the write.
  if (path == nullptr || path[0] == '\0' || time == nullptr || !Open()) return 0;
  Remember(path, Entry{kind, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(*time),
                       std::nullopt});
  return 1;
}

int CacheDLL_fGetSizeAndTime(const char* path, unsigned long* size, LUMBREL_FILETIME* time) {
  std::optional<Entry> entry = Find(path);
  if (!entry) return 0;
  if (size != nullptr) *size = static_cast<unsigned long>(entry->size);
  if (time != nullptr) *time = static_cast<LUMBREL_FILETIME>(entry->time);
  return 1;
}

int CacheDLL_fSetFileMode(const char* path, unsigned mode) {
  std::optional<Entry> entry = Find(path);
  if (!entry) return 0;
  // Drops the file type bits: 0100644 becomes 0644.
  entry->mode = mode & 07777;
  // The whole entry goes back to the list, so a file already in the table is rewritten with its
  // size and time unchanged.
  Remember(path, *entry);
  return 1;
}

int CacheDLL_fGetFileMode(const char* path, unsigned* mode) {
  std::optional<Entry> entry = Find(path);
  if (!entry || !entry->mode) return 0;
  if (mode != nullptr) *mode = *entry->mode;
  return 1;
}

int CacheDLL_fWriteCacheFile(void) {
  if (!Open()) return 0;
  if (g_cache.pending.empty()) return 1;
  // One short transaction: another writer (a second backup) waits for this one at most, and
  // a failed write keeps the entries pending for the next.
  if (!Exec("BEGIN IMMEDIATE")) return 0;
  for (const auto& [path, entry] : g_cache.pending) {
    if (!WriteEntry(path, entry)) {
      Exec("ROLLBACK");
      return 0;
    }
  }
  if (!Exec("COMMIT")) {
    // A failed commit can leave the transaction open, and the next BEGIN would then fail.
    Exec("ROLLBACK");
    return 0;
  }
  // Cleared only after the commit, and both together, since the map holds indexes into the list.
  g_cache.pending.clear();
  g_cache.pendingAt.clear();
  return 1;
}

void CacheDLL_fCloseCache(void) {
  Close();
}

}  // extern "C"
