// The browser list over a cached listing of 100,000 entries: the fill (parse, type cache and
// icons, model reset) with the view on screen in each style, the first layout and paint after
// it, and a sort by each column. Prints the best of several runs and the heap per entry.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.
#include <malloc.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "tests/support/scripted_host.h"
#include "view/ferrow_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A pyftpdlib-style listing: every eighth entry a folder, files of many types with dates of
// this year (no year given) and of older years, sizes up to a few GB.
std::string BenchListing(int entries) {
  static const char* const kTypes[] = {".txt", ".png",  ".tar.gz", ".pdf",  ".iso", ".c",
                                       ".mp3", ".html", ".zip",    ".json", ".deb", ""};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string text;
  text.reserve(static_cast<std::size_t>(entries) * 70);
  char line[200];
  for (int i = 0; i < entries; ++i) {
    const char* month = kMonths[(i * 7) % 12];
    const int day = 1 + (i * 13) % 28;
    char when[16];
    if (i % 3 == 0) {
      std::snprintf(when, sizeof when, " %4d", 1998 + i % 27);
    } else {
      std::snprintf(when, sizeof when, "%02d:%02d", i % 24, (i * 11) % 60);
    }
    if (i % 8 == 0) {
      std::snprintf(line, sizeof line, "drwxr-xr-x %3d owner%d group%d %12d %s %2d %s dir_%07d\r\n",
                    2 + i % 40, i % 5, i % 3, 4096, month, day, when, i);
    } else {
      std::snprintf(line, sizeof line,
                    "-rw-r--r-- %3d owner%d group%d %12lld %s %2d %s File Name %07d%s\r\n",
                    1 + i % 3, i % 5, i % 3, (static_cast<long long>(i) * 7919) % 5000000000LL,
                    month, day, when, i, kTypes[i % 12]);
    }
    text += line;
  }
  return text;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int runs = 5;

  const auto dir = std::filesystem::temp_directory_path() / "ferrow_view_bench";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "_bench.ftp").string();
  { std::ofstream(path, std::ios::binary) << BenchListing(entries); }

  ProgramSettings().strProgramDir = dir.string() + "/";
  ProgramSettings().strProfileIndex = (dir / "none.ini").string();
  ScriptedHost host;
  CFtpSession session(host);
  session.m_bConnected = 1;
  CListHelper helper;
  CFerrowView view(session, helper);
  view.resize(900, 600);
  view.show();
  QApplication::processEvents();

  const char* const kStyles[] = {"large icons", "details", "small icons", "list"};
  std::printf("listing: %d entries, %.1f MB\n", entries,
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  std::size_t perEntry = 0;
  for (int style : {VIEW_REPORT, VIEW_ICON, VIEW_SMALLICON, VIEW_LIST}) {
    view.SetViewType(style);
    double bestFill = 1e9, bestShow = 1e9;
    for (int run = 0; run < runs; ++run) {
      view.DeleteAllItems();
      helper.Clear(ListTable::Remote);
      QApplication::processEvents();
      const std::size_t before = HeapInUse();
      const auto t0 = Clock::now();
      helper.CountListingFields(path);
      helper.ReadListingFile(path, SYS_UNIX, [] { return true; });
      helper.FillRemoteTypes();
      const auto t1 = Clock::now();
      view.CurrentListWidget()->repaint();
      QApplication::processEvents();
      const auto t2 = Clock::now();
      bestFill = std::min(bestFill, Ms(t0, t1));
      bestShow = std::min(bestShow, Ms(t1, t2));
      perEntry = (HeapInUse() - before) / static_cast<std::size_t>(entries);
    }
    std::printf("%-12s fill (parse, types, model reset): %6.1f ms   layout and paint: %6.1f ms\n",
                kStyles[style], bestFill, bestShow);
  }
  std::printf(
      "rows %d, types %zu, heap per entry (table, images, model order): %zu bytes "
      "(goal < 1024)\n",
      view.Model().rowCount(), helper.TypeCache().size(), perEntry);

  const char* const kColumns[] = {"Name",        "Size",  "Type",  "Modified",
                                  "Permissions", "Links", "Owner", "Group"};
  view.SetViewType(VIEW_REPORT);
  for (int column = 0; column < 8; ++column) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
      view.RunCommand(ID_ARRANGE_NAME);  // from the same order each time, except for Name
      if (column == 0) view.SortList(2);
      const auto t0 = Clock::now();
      view.SortList(column);
      const auto t1 = Clock::now();
      best = std::min(best, Ms(t0, t1));
    }
    std::printf("sort by %-12s %6.1f ms (goal < 100 ms)\n", kColumns[column], best);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
