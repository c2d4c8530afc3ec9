#include "batch/lumbrel/lumbrel.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct Cache {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* query = nullptr;
  bool inTransaction = false;
};

Cache g_cache;

std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return {};
  std::string dir = value;
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool MakeFolders(const std::string& dir) {
  for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CacheFolder() {
  std::string dir = EnvFolder("LUMBREL_DIR");
  if (!dir.empty()) return dir;
  dir = EnvFolder("XDG_DATA_HOME");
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
  sqlite3_finalize(g_cache.insert);
  sqlite3_finalize(g_cache.query);
  // Closing with a transaction open rolls it back: unwritten entries are dropped.
  if (g_cache.db != nullptr) sqlite3_close(g_cache.db);
  g_cache = Cache{};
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
    Close();
    return false;
  }
  ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(g_cache.db, 5000);
  // WAL with full syncs: a committed write survives a crash of the process or the machine.
  bool ok =
      Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=FULL") &&
      Exec(
          "CREATE TABLE IF NOT EXISTS cache_entries ("
          " path BLOB PRIMARY KEY, kind INTEGER NOT NULL,"
          " size INTEGER NOT NULL, filetime INTEGER NOT NULL)") &&
      sqlite3_prepare_v2(g_cache.db,
                         "INSERT OR REPLACE INTO cache_entries (path, kind, size, filetime)"
                         " VALUES (?1, ?2, ?3, ?4)",
                         -1, &g_cache.insert, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(g_cache.db, "SELECT size, filetime FROM cache_entries WHERE path = ?1", -1,
                         &g_cache.query, nullptr) == SQLITE_OK;
  if (!ok) Close();
  return ok;
}

int BindPath(sqlite3_stmt* stmt, const char* path) {
  std::string_view text = path;
  return sqlite3_bind_blob(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

extern "C" {

int CacheDLL_fInsertEntry(const char* path, int kind, unsigned long size,
                          const LUMBREL_FILETIME* time) {
  if (path == nullptr || path[0] == '\0' || time == nullptr || !Open()) return 0;
  if (!g_cache.inTransaction) {
    if (!Exec("BEGIN")) return 0;
    g_cache.inTransaction = true;
  }
  sqlite3_stmt* stmt = g_cache.insert;
  sqlite3_reset(stmt);
  bool ok = BindPath(stmt, path) == SQLITE_OK && sqlite3_bind_int(stmt, 2, kind) == SQLITE_OK &&
            sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(size)) == SQLITE_OK &&
            sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(*time)) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return ok ? 1 : 0;
}

int CacheDLL_fGetSizeAndTime(const char* path, unsigned long* size, LUMBREL_FILETIME* time) {
  if (path == nullptr || !Open()) return 0;
  sqlite3_stmt* stmt = g_cache.query;
  sqlite3_reset(stmt);
  int found = 0;
  if (BindPath(stmt, path) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    if (size != nullptr) *size = static_cast<unsigned long>(sqlite3_column_int64(stmt, 0));
    if (time != nullptr) *time = static_cast<LUMBREL_FILETIME>(sqlite3_column_int64(stmt, 1));
    found = 1;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return found;
}

int CacheDLL_fWriteCacheFile(void) {
  if (!Open()) return 0;
  if (!g_cache.inTransaction) return 1;
  // A failed commit (another writer holding the lock too long) keeps the entries pending.
  if (!Exec("COMMIT")) return 0;
  g_cache.inTransaction = false;
  return 1;
}

void CacheDLL_fCloseCache(void) {
  Close();
}

}  // extern "C"
