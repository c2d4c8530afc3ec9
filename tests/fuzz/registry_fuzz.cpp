// The registry file reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {
constexpr const char* kKey = "Software\\Zelvane\\Ferrow";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  plat::RegistryFile file;
  file.Parse(text, "HKEY_CURRENT_USER");
  std::vector<plat::RegValue> values;
  bool has = file.Values(kKey, &values);

  // What was read survives writing the file and reading it again.
  plat::RegistryFile again;
  again.Parse(file.Text(), "HKEY_CURRENT_USER");
  std::vector<plat::RegValue> values2;
  if (again.Values(kKey, &values2) != has || values2 != values) std::abort();

  // A value set with any bytes reads back exactly.
  std::string data2 = text.substr(0, 64);
  if (has) {
    if (!again.Set(kKey, "FUZZ", data2)) std::abort();
    plat::RegistryFile third;
    third.Parse(again.Text(), "HKEY_CURRENT_USER");
    std::string back;
    if (!third.Get(kKey, "fuzz", &back) || back != data2) std::abort();
  }
  return 0;
}
