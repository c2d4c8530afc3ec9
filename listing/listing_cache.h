// The listing cache: one file per remote directory visited in a connection, holding the bytes
// of its LIST, in the "Cache" folder of the program's folder. CFtpSession::ListDirectory and
// CFtpSession::ReadListing (ftp/ftp_session.h) are defined in listing_cache.cpp.
#pragma once

#include <initializer_list>
#include <string>

class CFtpSession;

// The readable form of a remote directory: '\' '/' '(' ')' become '_', ':' is dropped
// ("/pub/win95" gives "_pub_win95").
std::string ListingReadableName(const std::string& dir);
// The cache name of a remote directory: its readable form (cut to 200 bytes), "~" and a hash
// of the exact path, so that directories with the same readable form keep their own files.
std::string ListingNameOf(const std::string& dir);
// strProgramDir + "Cache/": the connections' cache folders lie in it.
std::string ListingCacheFolder();
// The cache folder of a connection (host as a profile gives it, "name" or "name:port", and
// user): ListingCacheFolder() + a readable name + "~" + a hash of host, port and user + "/".
// Two windows connected to different servers thus never read or delete each other's listings.
std::string ConnectionCacheFolder(const std::string& host, const std::string& user);
// The cache folder of the session's connection (m_strCacheDir, or ListingCacheFolder()).
std::string ListingFolderOf(const CFtpSession& session);
// The cache file of a directory: ListingFolderOf(session) + ListingNameOf(dir) + ".ftp".
std::string ListingCachePath(const CFtpSession& session, const std::string& dir);

// The directory a PWD reply names: 257 "/a ""b""" gives /a "b" (ftp/commands.cpp).
std::string DirFromPwdReply(const std::string& reply);
// The current directory as the engine last learnt it: m_szCurDir holds the PWD reply line after
// a change of directory and the bare path after GetCurrentDir.
std::string KnownCurrentDir(const CFtpSession& session);
// The path of an entry of a remote directory ("/pub" and "a" give "/pub/a").
std::string RemoteChildPath(const std::string& dir, const std::string& name);

// Forgets the cached listing of a directory, so that its next visit sends LIST again. With
// subfolders, the listings below it go too (a folder renamed or removed takes them along).
void MarkListingStale(const CFtpSession& session, const std::string& dir, bool subfolders = false);
// After a command changed the current directory's contents: its listing is stale, and so is
// the listing of each entry named (and below it), since the entry may be a folder.
void MarkChangedListings(const CFtpSession& session, std::initializer_list<std::string> names);
