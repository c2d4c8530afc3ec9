// The icon reader of Windows programs on arbitrary files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listing/pe_icons.h"

namespace {

// Reads two bytes, low byte first, with no bounds check of its own: the caller makes sure that at
// + 1 lies inside the string.
std::uint32_t U16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t U32(const std::string& s, std::size_t at) {
  return U16(s, at) | U16(s, at + 2) << 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const int count = CountPeIcons(file);
  // Tries -1 and count as well, the indexes just outside the range, which must find nothing; the
  // cap of 8 bounds the work.
  for (int i = -1; i <= count && i < 8; ++i) {
    std::string ico;
    const bool found = ExtractPeIcon(file, i, ico);
    if (found && (i < 0 || i >= count)) std::abort();
    if (!found) continue;
    // A well-formed .ico file: every image lies inside it, one after the other.
    if (ico.size() < 6 || U16(ico, 2) != 1) std::abort();
    const std::uint32_t images = U16(ico, 4);
    // Image data starts after a 6-byte header and 16 bytes per entry: 38 for two images.
    std::uint64_t at = 6 + 16ull * images;
    if (images == 0 || ico.size() < at) std::abort();
    if (images > kMaxPeIconImages || ico.size() > kMaxPeIconBytes) std::abort();
    for (std::uint32_t k = 0; k < images; ++k) {
      if (U32(ico, 6 + 16 * k + 12) != at) std::abort();
      at += U32(ico, 6 + 16 * k + 8);
    }
    if (at != ico.size()) std::abort();
  }
  return 0;
}
