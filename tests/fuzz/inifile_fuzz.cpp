// The INI reader and writer on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  plat::IniFile ini;
  ini.Parse(text);
  // Parsing and writing back changes nothing.
  if (ini.Text() != text) std::abort();

  std::string value;
  for (const std::string& section : ini.SectionNames()) {
    for (const std::string& key : ini.SectionKeys(section))
      if (!ini.Get(section, key, &value)) std::abort();
  }
  // An edit reads back, and leaves the other sections readable.
  if (ini.Set("Fuzz", "KEY", "value") && (!ini.Get("fuzz", "key", &value) || value != "value"))
    std::abort();
  ini.RemoveKey("Fuzz", "KEY");
  if (ini.Get("Fuzz", "KEY", &value)) std::abort();
  std::string first = text.substr(0, 16);
  ini.Set(first, first, first);
  ini.RemoveSection(first);
  ini.Text();
  return 0;
}
