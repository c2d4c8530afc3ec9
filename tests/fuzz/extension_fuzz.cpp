// The extension table ("Extension.ftp" in the program's folder) on arbitrary file contents:
// the input is written as the table of a private program folder, then a few extensions are
// looked up, among them one taken from the table's own first line.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "tests/support/scripted_host.h"

namespace {

// Plain arrays: the clean-up at exit runs after static strings are gone.
char g_dir[] = "/tmp/ferrow-fuzz-ext-XXXXXX";
char g_table[sizeof g_dir + 16];

const std::string& ProgramDir() {
  static const std::string dir = [] {
    if (::mkdtemp(g_dir) == nullptr) std::abort();
    std::snprintf(g_table, sizeof g_table, "%s/Extension.ftp", g_dir);
    std::atexit([] {
      ::unlink(g_table);
      ::rmdir(g_dir);
    });
    return std::string(g_dir) + "/";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string table(reinterpret_cast<const char*>(data), size);
  ProgramSettings().strProgramDir = ProgramDir();
  {
    std::ofstream out(ProgramDir() + "Extension.ftp", std::ios::binary | std::ios::trunc);
    out << table;
    if (!out.flush()) std::abort();
  }

  ScriptedHost host;
  CFtpSession session(host);
  plat::SetPumpHook({});
  plat::SetTimeLimit(1);

  std::string own = ".";
  own += table.substr(table.size() > 2 ? 2 : table.size(), 13);
  for (const std::string& ext : {std::string(".TXT"), std::string(".tar.gz"), std::string(".unk"),
                                 std::string(), std::string("."), own}) {
    const char type = session.LookupExtensionMode(ext);
    if (type != 'A' && type != 'I' && type != 'L') std::abort();
  }
  return 0;
}
