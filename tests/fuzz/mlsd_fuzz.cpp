// The MLSD line parser on arbitrary lines: every item it makes keeps the name's bytes, and no
// line makes a ghost item or a field from nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/server_features.h"
#include "listing/mlsd.h"
#include "listing/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr long long kNow = 1717243200;
  FTP_ENTRY entry;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    std::optional<long long> modified;
    if (!StoreMlsdLine(line, kNow, entry, &modified)) continue;
    if (entry.szName.empty() || entry.szName == "." || entry.szName == "..") std::abort();
    // The name is the line's tail, byte for byte (a link adds its arrow and target).
    std::string name = entry.szName;
    if (!entry.szLinkTarget.empty()) {
      const std::string arrow = " -> " + entry.szLinkTarget;
      if (!name.ends_with(arrow)) std::abort();
      name.resize(name.size() - arrow.size());
    }
    std::string_view bare = line;
    if (bare.ends_with('\r')) bare.remove_suffix(1);
    if (!bare.ends_with(name) || bare.size() == name.size() ||
        bare[bare.size() - name.size() - 1] != ' ')
      std::abort();
    if (entry.szType == "Folder") {
      if (!entry.szSize.empty()) std::abort();
    } else if (entry.szType != GetExtensionOf(entry.szName)) {
      std::abort();
    }
    if (!entry.szPerms.empty() && entry.szPerms.size() != 10) std::abort();
    if (entry.szDate.empty() != !modified.has_value()) std::abort();
    if (!entry.szSize.empty() && entry.szSize.find_first_not_of("0123456789") != std::string::npos)
      std::abort();
  }
  // Times of any text: never a crash, and only digits make one.
  const std::optional<long long> t = ParseFtpTimeValue(
      std::string_view(reinterpret_cast<const char*>(data), size < 40 ? size : 40));
  if (t && *t < 0) std::abort();
  return 0;
}
