// The listing cache: one file per remote directory visited in a connection, holding the bytes
// of its LIST, in the "Cache" folder of the program's folder. The rules that need a session
// (its cache folder, its current directory) are in ftp/listing_service.h.
#pragma once

#include <string>

// The readable form of a remote directory: '\' '/' '(' ')' become '_', ':' is dropped
// ("/pub/win95" gives "_pub_win95").
std::string ListingReadableName(const std::string& dir);
// The cache name of a remote directory: its readable form (cut to 200 bytes), "~" and a hash
// of the exact path, so that directories with the same readable form keep their own files.
std::string ListingNameOf(const std::string& dir);
// The start every cache name of dir and of the directories below it shares (the readable form,
// cut as ListingNameOf cuts it).
std::string ListingNamePrefix(const std::string& dir);
// The "Cache" folder of the program's folder (strProgramDir, ending in '/'): the connections'
// cache folders lie in it.
std::string ListingCacheFolder(const std::string& programDir);
// The cache folder of a connection (host as a profile gives it, "name" or "name:port", and
// user): cacheFolder (ListingCacheFolder) + a readable name + "~" + a hash of host, port and
// user + "/". Two windows connected to different servers thus never read or delete each
// other's listings.
std::string ConnectionCacheFolder(const std::string& cacheFolder, const std::string& host,
                                  const std::string& user);
// The path of an entry of a remote directory ("/pub" and "a" give "/pub/a").
std::string RemoteChildPath(const std::string& dir, const std::string& name);
