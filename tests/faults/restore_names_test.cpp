// The batch restore turns the names of a list file into local files: hostile names must not
// write outside the folder of their folder line, nor write a file of another name.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/batch/batch_fixture.h"
#include "tests/faults/faults_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using faults::EntriesBelow;
using faults::NoLineBreakInsideCommands;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
namespace fs = std::filesystem;

class RestoreNames : public batchtest::BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    ProgramSettings().nTimeLimit = 1;
    session_ = std::make_unique<CFtpSession>(host_);
    server_.setDefault("MKD", Reply::line("257 Created"));
    server_.setDefault("RETR", Reply::retrieve("data"));
    SetValidOem(server_.port(), "user", "pass", "repo");
    local_ = dir_ / "c";
    fs::create_directories(local_ / "DATA");
    MapDrive('C', local_);
  }

  int Restore(const std::string& text) {
    WriteList("Restlist.DAT", text);
    return RunBatch(ftp(), batch_, LoadOemSettings(), ListPath("Restlist.DAT").string(),
                    BATCH_RESTORE);
  }

  ScriptedFtpServer server_;
  fs::path local_;
};

TEST_F(RestoreNames, HostileNamesStayInsideTheirFolder) {
  const std::string nul("q\0r", 3);
  WriteFile(local_ / "DATA" / "q", "precious");
  WriteFile(local_ / "outside.txt", "keep");
  const std::vector<std::string> operands = {"..\\outside.txt",
                                             "..\\..\\..\\escape.txt",
                                             "../up.txt",
                                             "sub\\..\\..\\x.txt",
                                             "a\\b.txt",
                                             "C:x",
                                             ".",
                                             "..",
                                             "/abs.txt",
                                             "-rf",
                                             "$(touch y)",
                                             nul,
                                             "cr\rlf.txt",
                                             "ok.txt"};
  std::string list = "d C:\\DATA\n";
  for (const std::string& o : operands) list += "f " + o + "\n";
  const std::set<std::string> before = EntriesBelow(dir_);
  Restore(list);

  // Everything new is below C:\DATA (or is the program's own: list, cache, registry).
  for (const std::string& e : EntriesBelow(dir_)) {
    if (before.count(e)) continue;
    EXPECT_TRUE(e.rfind("c/DATA/", 0) == 0 || e.rfind("prog/", 0) == 0 ||
                e.rfind("registry", 0) == 0 || e.rfind("lumbrel", 0) == 0 ||
                e.rfind("xdgcache", 0) == 0)
        << "written outside the folder: " << ::testing::PrintToString(e);
  }
  EXPECT_EQ(ReadFile(local_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
  // A name is restored under that name or not at all: "q\0r" must not become "q".
  EXPECT_EQ(ReadFile(local_ / "DATA" / "q"), "precious");
  EXPECT_EQ(ReadFile(local_ / "DATA" / "ok.txt"), "data");
  EXPECT_EQ(ReadFile(local_ / "DATA" / "a" / "b.txt"), "data");
  EXPECT_EQ(ReadFile(local_ / "DATA" / "-rf"), "data");
  EXPECT_EQ(ReadFile(local_ / "DATA" / "$(touch y)"), "data");
  EXPECT_TRUE(NoLineBreakInsideCommands(server_.raw()));
  // The names that leave the folder were reported, and the restore went on after them.
  for (const char* name : {"..\\outside.txt", "../up.txt", "sub\\..\\..\\x.txt", ".", ".."}) {
    const std::string text =
        "Unable to restore " + std::string(name) + ": the name does not stay inside its folder.";
    EXPECT_NE(std::find(batch_.prompts.begin(), batch_.prompts.end(), text), batch_.prompts.end())
        << text << "\n"
        << ::testing::PrintToString(batch_.prompts);
  }
}

}  // namespace
