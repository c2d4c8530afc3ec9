// MLSD listings (RFC 3659): one line of facts and a name per entry, filling the same entry
// records a LIST line does. Qt-free; the line parser is pure (the clock is passed in).
//
//   type=file;size=1234;modify=20240131120000;perm=rwadf;unix.mode=0644; read me.txt
//   type=dir;modify=20240131120000;perm=flcdmpe;UNIX.mode=0755;UNIX.owner=ann; pub
//   type=OS.unix=slink:/usr/bin;modify=20240131120000; bin
//   type=cdir;perm=el; .
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/ftp_entry.h"

// Parses one MLSD line (its line end may still be there) and decides whether it makes an item:
// true when entry holds a folder (szType "Folder"; links that name their target too, as LIST
// shows them) or a file (szType its extension; also a link without its target). The facts end
// at the first blank; the name is every byte after it. cdir and pdir entries, lines without a
// blank or a name, lines without a facts part ("fact=value;" before the blank), names with a
// CR or LF inside, devices and unknown types are no items. modified (when given) receives the
// "modify" fact in seconds since 1970 (UTC), or nullopt. now (seconds since 1970) decides
// between the time and the year in szDate.
bool StoreMlsdLine(std::string_view line, long long now, FTP_ENTRY& entry,
                   std::optional<long long>* modified = nullptr);

// A time as a Unix listing shows it, in local time: "Jan 31 12:00" within half a year before
// now, "Jan 31  2023" otherwise.
std::string UnixListDate(long long utc, long long now);
// "drwxr-xr-x" from the type letter ('d', 'l', '-') and a mode's permission bits.
std::string PermissionText(char type, unsigned mode);

// A cached listing that holds MLSD data starts with this line; a LIST listing is kept as the
// server sent it.
inline constexpr std::string_view kMlsdCacheHeader{"\0ferrow-listing MLSD\n", 21};
// Whether the cache file holds MLSD data.
bool IsMlsdCacheFile(const std::string& path);
// Puts the header in front of the MLSD data just received into path; false when it cannot.
bool MarkMlsdCacheFile(const std::string& path);

// Reads an MLSD cache file: the items and, for each, its "modify" time or nullopt. keepGoing
// is asked before each line (false: the rest is skipped). False when the file cannot be read.
bool ReadMlsdCacheFile(const std::string& path, long long now, std::vector<FTP_ENTRY>& entries,
                       std::vector<std::optional<long long>>& modified,
                       const std::function<bool()>& keepGoing = {});
