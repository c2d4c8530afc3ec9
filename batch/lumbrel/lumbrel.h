/* Lumbrel: the file cache of the Stowix storage product. It records, for each file a backup
 * stored, its size and last-write time, so that a restore can give the file its time back.
 *
 * The cache is an SQLite database, lumbrel.db, in $LUMBREL_DIR when that is set, else in
 * Ferrow's per-user data folder ($XDG_DATA_HOME/ferrow/, or ~/.local/share/ferrow/).
 * Entries inserted since the last CacheDLL_fWriteCacheFile are seen by CacheDLL_fGetSizeAndTime
 * at once but become durable only with the next successful write; a crash loses them and
 * nothing written before. They are held in memory until then: the database is locked only
 * for the write itself, one short transaction, so other processes sharing it never wait for
 * a whole batch. The functions are for one thread. */
#ifndef LUMBREL_LUMBREL_H
#define LUMBREL_LUMBREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUMBREL_API __attribute__((visibility("default")))

/* A file time: 100-nanosecond intervals since 1601-01-01 UTC. */
typedef uint64_t LUMBREL_FILETIME;

/* Records (or replaces) the entry of a file. kind is 1 for a backed-up file. Non-zero when
 * the entry was recorded. */
LUMBREL_API int CacheDLL_fInsertEntry(const char* path, int kind, unsigned long size,
                                      const LUMBREL_FILETIME* time);
/* Non-zero when the cache knows the file; then *size and *time receive its entry. */
LUMBREL_API int CacheDLL_fGetSizeAndTime(const char* path, unsigned long* size,
                                         LUMBREL_FILETIME* time);
/* The permission bits (mode & 07777) of a known file's entry, recorded with it; an insert
 * of the file again drops them. Non-zero when the cache knows the file. */
LUMBREL_API int CacheDLL_fSetFileMode(const char* path, unsigned mode);
/* Non-zero when the cache knows the file and its mode; then *mode receives it. */
LUMBREL_API int CacheDLL_fGetFileMode(const char* path, unsigned* mode);
/* Makes every entry inserted so far durable. Non-zero when the cache was written. */
LUMBREL_API int CacheDLL_fWriteCacheFile(void);
/* Closes the cache, dropping entries not yet written; the next call opens it again. */
LUMBREL_API void CacheDLL_fCloseCache(void);

#ifdef __cplusplus
}
#endif

#endif
