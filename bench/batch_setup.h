// What the batch benchmarks set up before "/b" runs: a private Lumbrel folder, cache and
// registry under the work folder, the OEM key naming the server's "pub/repo" for anonymous,
// and the program folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "platform/registry.h"

namespace bench {

inline plat::Registry& UseBatchSetup(const std::filesystem::path& work,
                                     const std::filesystem::path& prog, std::uint16_t port) {
  setenv("LUMBREL_DIR", (work / "lumbrel").c_str(), 1);
  setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  plat::Registry& reg = plat::TheRegistry();
  reg.SetFolder((work / "registry").string());
  reg.CreateKey(plat::RegistryRoot::CurrentUser, kOemKey);
  reg.CreateKey(plat::RegistryRoot::CurrentUser, kUserKey);
  for (auto [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"FTPAddr", "127.0.0.1"},
                                                        {"FTPUser", "anonymous"},
                                                        {"FTPPW", "bench@example.org"},
                                                        {"FTPTitle", "Stowix"},
                                                        {"FTPPort", std::to_string(port)},
                                                        {"FTPInUse", "1"},
                                                        {"FTPUseFW", "0"},
                                                        {"FTPRepositoryPath", "pub/repo"}})
    reg.SetValue(plat::RegistryRoot::CurrentUser, kOemKey, name, value);
  LoadProgramSettings();
  ProgramSettings().strProgramDir = prog.string() + "/";
  return reg;
}

}  // namespace bench
