// Partial downloads kept for a resume. A download that breaks off keeps what it received in a
// dot file beside its target, ".NAME.KEY.part": KEY is a hash of where the file came from
// (host, user, remote path) and what it was then (size and modification time), so a partial
// file names its own origin, survives a restart, and is never taken for the target. A remote
// file that changed has another key: its old partial is not resumed.
//
// Every kept partial is noted in a list in the program folder; at start-up those that lay
// unused too long are removed, so partials of downloads never tried again do not pile up.
#pragma once

#include <ctime>
#include <string>

// How long a partial file waits for its resume: a week.
inline constexpr std::time_t kPartialKeepSeconds = 7 * 24 * 3600;

struct RESUME_ORIGIN {
  std::string host;
  std::string user;
  std::string remotePath;  // absolute on the server
  long long size = -1;     // SIZE
  std::string time;        // MDTM text
};

// 16 hex digits for the origin.
std::string ResumeKey(const RESUME_ORIGIN& origin);
// The partial file of target for that key: ".NAME.KEY.part" in target's folder.
std::string PartialPathFor(const std::string& target, const std::string& key);
// True when the name (no folder) has the form of a partial file.
bool IsPartialName(const std::string& name);
// The list of kept partials in the program folder (which ends with "/").
std::string PartialListFile(const std::string& programDir);
// Removes the listed partial files of target other than keep (of files that have changed since;
// every one when keep is empty: the target is whole) unless a download holds them; the list
// drops what went, and what was gone already.
void RemoveOtherPartials(const std::string& listFile, const std::string& target,
                         const std::string& keep);
// Notes a kept partial in the list file (created when missing).
void NotePartial(const std::string& listFile, const std::string& partialPath);
// Removes the listed partials last written more than maxAge seconds before now and not held by
// a download; the list keeps only those still there. Returns how many went.
int RemoveOldPartials(const std::string& listFile, std::time_t maxAge);
