// A listing of 200,000 entries: it loads whole, the window keeps being served while it is
// fetched and parsed, and memory grows by a bounded amount per entry.
#include <unistd.h>

#include <fstream>

#include "listing/list_helper.h"
#include "tests/faults/faults_fixture.h"

namespace {

using faults::FaultTest;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(FaultTest, HugeListingLoadsWithThePumpRunningAndBoundedMemory) {
  constexpr int kEntries = 200000;
  std::string listing = "total " + std::to_string(kEntries) + "\r\n";
  listing.reserve(static_cast<std::size_t>(kEntries) * 64);
  for (int i = 0; i < kEntries; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "-rw-r--r--   1 ftp      ftp     %9d Jan 18 14:22 file%06d.txt\r\n", i, i);
    listing += line;
  }
  ScriptedFtpServer server;
  server.setDefault("LIST", Reply::retrieve(listing, {.chunk = 65536}));
  Login(server);
  TheListHelper().Clear(ListTable::Remote);

  const long before = ResidentBytes();
  const int pumpsBefore = host_.pumpOneCalls + host_.pumpAllCalls;
  ftp().m_bListingStale = 1;
  ASSERT_EQ(ftp().ReadListing(), kEntries) << host_.LastStatus(0);
  const long growth = ResidentBytes() - before;
  const auto& entries = TheListHelper().Entries(ListTable::Remote);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(entries.back().szName, "file199999.txt");
  EXPECT_EQ(entries.back().szSize, "199999");
  EXPECT_GT(host_.pumpOneCalls + host_.pumpAllCalls - pumpsBefore, 10);
  EXPECT_LT(growth, 1024L * kEntries) << growth / kEntries << " bytes per entry";

  // Parsing the cached listing alone, without the download, also hands events on.
  const int pumpsCached = host_.pumpOneCalls + host_.pumpAllCalls;
  const std::size_t linesBefore = server.lines().size();
  ASSERT_EQ(ftp().ReadListing(), kEntries);
  EXPECT_EQ(server.lines().size(), linesBefore + 1);  // only the PWD
  EXPECT_GE(host_.pumpOneCalls + host_.pumpAllCalls - pumpsCached, 2);
  TheListHelper().Clear(ListTable::Remote);
}

}  // namespace
