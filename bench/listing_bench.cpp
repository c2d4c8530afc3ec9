// Parse and fill from a cached listing of 100,000 entries: the listing file read with the store
// rules, then the type cache and the core fill. Prints the best of several runs and the memory
// the remote table holds per entry.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "listing/list_helper.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  // A floating-point representation keeps the fraction of a millisecond, and the conversion needs
  // no duration_cast.
  return std::chrono::duration<double, std::milli>(d).count();
}

// A vsftpd-style listing: folders, files of 40 extensions, names with blanks, a few links.
std::string MakeListing(int entries) {
  static const char* const kExt[] = {
      ".txt",  ".gz",  ".zip", ".tar.gz", ".c",   ".h",   ".cpp", ".jpg", ".png", ".pdf",
      ".html", ".css", ".js",  ".json",   ".xml", ".md",  ".iso", ".deb", ".rpm", ".log",
      ".conf", ".sh",  ".py",  ".rb",     ".go",  ".rs",  ".mp3", ".ogg", ".mp4", ".avi",
      ".doc",  ".xls", ".ppt", ".odt",    ".svg", ".gif", ".bz2", ".xz",  ".sig", ".asc"};
  std::string out;
  // File and folder lines take at most 72 bytes while the index has six digits; the 78-byte link
  // lines are too rare to force a regrowth.
  out.reserve(static_cast<std::size_t>(entries) * 72);
  char line[256];
  for (int i = 0; i < entries; ++i) {
    // The folder test comes first, so a multiple of both 10 and 97 is a folder: 97 gives a link,
    // 970 a folder.
    if (i % 10 == 0) {
      std::snprintf(line, sizeof line,
                    "drwxr-xr-x    2 1000     1000         4096 Mar 14  2024 folder %06d\r\n", i);
    } else if (i % 97 == 0) {
      std::snprintf(
          line, sizeof line,
          "lrwxrwxrwx    1 1000     1000           11 Dec 22 05:00 link%06d -> target\r\n", i);
    } else {
      // Multiples of 10 never get here, so slots 0, 10, 20 and 30 of kExt go unused; entry 41
      // takes slot 1 and becomes f000041.gz with size 1517.
      std::snprintf(line, sizeof line,
                    "-rw-r--r--    1 1000     1000     %8d Dec 22 05:00 f%06d%s\r\n",
                    i * 37 % 9999999, i, kExt[i % 40]);
    }
    out += line;
  }
  return out;
}

// Heap in use: small blocks and mmapped ones.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which max raises to one entry.
  const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int runs = 7;
  const auto dir = std::filesystem::temp_directory_path() / "ferrow_listing_bench";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "_bench.ftp").string();
  { std::ofstream(path, std::ios::binary) << MakeListing(entries); }
  // The temporary stream above is closed by now, so the size covers the whole listing.
  const auto fileBytes = std::filesystem::file_size(path);

  CListHelper helper;
  double bestRead = 1e9, bestFill = 1e9;
  int count = 0;
  std::size_t bytesPerEntry = 0;
  for (int run = 0; run < runs; ++run) {
    helper.Clear(ListTable::Remote);
    // Taken after Clear, so that rows of the previous run do not count in the baseline and shrink
    // the difference.
    const std::size_t before = HeapInUse();

    const auto t0 = Clock::now();
    helper.CountListingFields(path);
    count = helper.ReadListingFile(path, SYS_UNIX, [] { return true; });
    const auto t1 = Clock::now();
    helper.FillRemoteTypes();
    const auto t2 = Clock::now();

    bestRead = std::min(bestRead, Ms(t1 - t0));
    bestFill = std::min(bestFill, Ms(t2 - t1));
    const std::size_t after = HeapInUse();
    // Overwritten in each run, so the last run's figure is printed, not a best. It is measured
    // after the fill and so includes what that allocates; max avoids a division by zero when
    // nothing was parsed.
    bytesPerEntry = (after - before) / static_cast<std::size_t>(std::max(count, 1));
  }

  std::printf("listing: %d lines, %.1f MB, %d entries, %zu types\n", entries, fileBytes / 1e6,
              count, helper.TypeCache().size());
  std::printf("read and parse (count fields, store rules): %.1f ms (best of %d)\n", bestRead, runs);
  std::printf("type cache and fill:                        %.1f ms (best of %d)\n", bestFill, runs);
  // The two minima may come from different runs, so their sum can be lower than any single run
  // took.
  std::printf("parse and fill together:                    %.1f ms (goal: fill < 150 ms)\n",
              bestRead + bestFill);
  std::printf("heap per entry (table, images, strings):    %zu bytes (goal < 1024)\n",
              bytesPerEntry);
  std::filesystem::remove_all(dir);
  return 0;
}
