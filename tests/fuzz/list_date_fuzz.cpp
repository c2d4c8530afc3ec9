// The list's rules on texts from a server: Modified dates, Size values, PWD reply paths, and
// the sort comparison of two entries built from the input, which must stay antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "view/list_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\n');
  const std::string a(input.substr(0, cut));
  const std::string b(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  const ListClock now{2026, 3};

  const ListDate d = ParseListDate(a, now);
  if (d.valid && (d.seconds < 0 || d.seconds > 10000LL * 366 * 86400)) std::abort();
  (void)SizeValue(a);
  (void)FormatSizeText(static_cast<double>(SizeValue(b)));
  const std::string path = ReplyDirPath(a);
  if (!path.empty() && a.compare(5, path.size(), path) != 0) std::abort();

  FTP_ENTRY x, y;
  x.szName = x.szSize = x.szDate = x.szTypeName = x.szLinks = a;
  y.szName = y.szSize = y.szDate = y.szTypeName = y.szLinks = b;
  for (int column = 0; column < 9; ++column) {
    for (int ascending = 0; ascending <= 1; ++ascending) {
      const CompareContext ctx{1, ascending, now};
      const int xy = CompareItems(x, y, column, ctx);
      const int yx = CompareItems(y, x, column, ctx);
      if ((xy < 0) != (yx > 0) || (xy == 0) != (yx == 0)) std::abort();
    }
  }
  return 0;
}
