// The batch's list-file reader and the path splitter on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/local_files.h"
#include "batch/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Drive C gets a folder of its own and the other letters get the bare root, so paths are built
  // on both a longer prefix and the shortest one, which already ends in a slash.
  auto root = [](char letter) { return letter == 'C' ? std::string("/srv/c") : std::string("/"); };
  for (const LIST_ITEM& item : ReadListFile(text, root)) {
    std::string folder, name;
    SplitPath(item.localPath, folder, name);
    SplitPath(item.operand, folder, name);
    if (item.kind == LIST_ITEM::FILE && item.localPath.empty()) __builtin_trap();
  }
  return 0;
}
