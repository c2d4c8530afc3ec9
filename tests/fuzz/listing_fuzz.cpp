// The listing parser and the store rules on arbitrary listings. The first byte picks the
// dialect, the second the field count; the rest is the listing, one entry per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "listing/list_helper.h"

namespace {

bool Contains(std::string_view line, const std::string& field) {
  return field.empty() || line.find(field) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kTypes[] = {SYS_UNIX, SYS_WINNT, SYS_MACOS, SYS_BSD, SYS_WFTPD, 0};
  const int systemType = kTypes[data[0] % 6];
  const int fieldCount = data[1] % 12;
  std::string_view listing(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<FTP_ENTRY> rows;
  FTP_ENTRY entry;
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);

    // Every field is a piece of the line, byte for byte.
    const FTP_ENTRY parsed = CListHelper::ParseListingLine(line, systemType, fieldCount);
    for (const std::string* f :
         {&parsed.szName, &parsed.szSize, &parsed.szDate, &parsed.szPerms, &parsed.szLinks,
          &parsed.szOwner, &parsed.szGroup, &parsed.szLinkTarget}) {
      if (!Contains(line, *f)) std::abort();
    }
    if (!parsed.szType.empty() || !parsed.szTypeName.empty()) std::abort();

    if (!CListHelper::StoreListingLine(line, systemType, fieldCount, entry)) continue;
    if (entry.szType == "Folder") {
      if (!entry.szSize.empty()) std::abort();
    } else if (entry.szType != CListHelper::GetExtension(entry.szName)) {
      std::abort();
    }
    // No ghost items: every stored entry has a name, and none is the folder or its parent.
    if (entry.szName.empty() || entry.szName == "." || entry.szName == "..") std::abort();
    // A link's listed name ends in its arrow and target.
    if (!entry.szLinkTarget.empty() &&
        CListHelper::LinkName(entry) + " -> " + entry.szLinkTarget != entry.szName)
      std::abort();
    rows.push_back(entry);
  }

  // The fill gives every row an image the lists hold and a type name.
  CListHelper helper;
  const std::size_t count = rows.size();
  helper.SetRows(ListTable::Remote, std::move(rows));
  if (helper.FillRemoteTypes() != static_cast<int>(count)) std::abort();
  const int images = helper.TypeIcons().ImageCount();
  for (int i = 0; i < static_cast<int>(count); ++i) {
    const int image = helper.RowImage(ListTable::Remote, i);
    if (image < 0 || image >= images) std::abort();
    if (helper.Row(ListTable::Remote, i).szTypeName.empty()) std::abort();
  }
  if (helper.TypeCache().size() > count) std::abort();
  return 0;
}
