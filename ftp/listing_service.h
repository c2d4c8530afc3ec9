// The listing service: the one place where a remote directory's LIST is fetched (or taken from
// the listing cache) and read into a list table. It is handed the session and the table to
// fill, and answers with what happened; what to do next (go back to the folder the user came
// from, say so, keep the list) is the caller's choice. It also holds the cache rules that need
// the session (its connection's cache folder, its current directory).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ftp/ftp_session.h"
#include "listing/ftp_entry.h"

class CListHelper;

enum class ListingClass {
  Listed,        // the whole listing arrived (or was in the cache) and fills the table
  Failed,        // no listing: the table is empty, the cause was shown in status pane 0
  Aborted,       // cancelled: the table is empty
  NotConnected,  // no session to list with
};

struct ListingResult {
  ListingClass cls = ListingClass::Failed;
  std::string folder;  // the directory listed (the server's answer to PWD)
  int entries = 0;     // rows in the table now
  bool fromCache = false;
  // How the fetch ended, for callers that compare transfer results.
  TransferResult transfer = TransferResult::SetupFailed;
  bool ok() const { return cls == ListingClass::Listed; }
};

// What a fill gives the table's rows besides the listing's own fields.
enum class ListingFill {
  EntriesOnly,  // as parsed
  WithTypes,    // type names and images too (one icon lookup per distinct type)
};

// The current directory's listing into its cache file (m_szListFile): from the cache unless it
// is stale or missing, else a LIST sent as command on sock. entries stays 0.
ListingResult FetchListing(CFtpSession& session, SOCKET sock, const std::string& command);
// The current directory listed into table's remote rows, replaced in one reset.
ListingResult ListCurrentDirectory(CFtpSession& session, CListHelper& table,
                                   ListingFill fill = ListingFill::EntriesOnly);
// The same, and when the listing was cancelled and backTo is not empty: once into backTo and
// its listing instead (the view shows the folder it came from again). The abort is served.
ListingResult ListOrGoBack(CFtpSession& session, CListHelper& table, const std::string& backTo,
                           ListingFill fill = ListingFill::EntriesOnly);
// A folder walk's listing (folder download, folder delete): the current directory listed afresh
// on sock into entries, with the list's own reader, so every entry the server holds is there as
// the list shows it (names, types, link targets). MLSD where the connection lists with it; else
// "LIST -a" where the server understands it (servers that leave dot files out of a plain LIST),
// else LIST. Some servers' MLSD describes what a link points to: an MLSD listing is checked
// against a LIST of the same folder, which names the links (and entries MLSD left out, such as
// broken links). Nothing of it stays in the cache. A Cancel gives Aborted.
ListingResult ListFolderEntries(CFtpSession& session, SOCKET sock, std::vector<FTP_ENTRY>& entries);

// How a folder walk treats an entry; one rule for links: a link is never entered or followed,
// a delete removes the link itself, a download fetches it as a file of its own name.
enum class WalkKind { File, Folder, Link };
WalkKind WalkKindOf(const FTP_ENTRY& entry);
// The entry's name on the server (a link's without its arrow and target).
std::string WalkName(const FTP_ENTRY& entry);

// The view's fill: ListOrGoBack from the session's previous folder, with types. The entries.
int PopulateRemote(CFtpSession& session, CListHelper& table);

// The cache folder of the session's connection (m_strCacheDir, or the program's "Cache"
// folder before the first connection).
std::string ListingFolderOf(const CFtpSession& session);
// The cache file of a directory: ListingFolderOf(session) + ListingNameOf(dir) + ".ftp".
std::string ListingCachePath(const CFtpSession& session, const std::string& dir);

// The directory a PWD reply names: 257 "/a ""b""" gives /a "b" (ftp/commands.cpp).
std::string DirFromPwdReply(const std::string& reply);
// The current directory as the engine last learnt it: m_szCurDir holds the PWD reply line after
// a change of directory and the bare path after GetCurrentDir.
std::string KnownCurrentDir(const CFtpSession& session);

// Forgets the cached listing of a directory, so that its next visit sends LIST again. With
// subfolders, the listings below it go too (a folder renamed or removed takes them along).
void MarkListingStale(const CFtpSession& session, const std::string& dir, bool subfolders = false);
// After a command changed the current directory's contents: its listing is stale, and so is
// the listing of each entry named (and below it), since the entry may be a folder.
void MarkChangedListings(const CFtpSession& session, std::initializer_list<std::string> names);
