// The listing cache: one file per remote directory visited in a connection, holding the bytes
// of its LIST, in the "Cache" folder of the program's folder. CFtpSession::ListDirectory and
// CFtpSession::ReadListing (ftp/ftp_session.h) are defined in listing_cache.cpp.
#pragma once

#include <string>

// The cache name of a remote directory: '\' '/' '(' ')' become '_', ':' is dropped
// ("/pub/win95" gives "_pub_win95"). A name too long for the file system is shortened and
// given a hash of the whole directory so that it stays distinct.
std::string ListingNameOf(const std::string& dir);
// strProgramDir + "Cache/".
std::string ListingCacheFolder();
// The cache file of a directory: ListingCacheFolder() + ListingNameOf(dir) + ".ftp".
std::string ListingCachePath(const std::string& dir);
