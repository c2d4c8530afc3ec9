/*
 * Walks the headers, section table and resource tree of a PE file held in memory and rebuilds one
 * icon group as .ico bytes. PeResources first loads the section table and finds the resource
 * section; a lookup then goes from the root to a type directory and down to a leaf, whose RVA is
 * mapped to a file offset. Reads of the file go through Bytes, where a range outside the data
 * gives nullopt or an empty view. PeResources keeps only a view, so the file's bytes must outlive
 * it and the views it returns.
 */
#include "listing/pe_icons.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtGroupIcon = 14;
constexpr int kMaxDepthEntries = 4096;  // a directory with more entries is not a real one

class Bytes {
 public:
  explicit Bytes(std::string_view data) : m_data(data) {}
  std::size_t size() const { return m_data.size(); }
  bool Has(std::size_t offset, std::size_t count) const {
    // Subtracting avoids the wrap that offset + count could have: of 10 bytes, offset 8 leaves 2,
    // so a count of 4 fails.
    return offset <= m_data.size() && count <= m_data.size() - offset;
  }
  std::optional<std::uint32_t> U16(std::size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return Byte(offset) | Byte(offset + 1) << 8;
  }
  std::optional<std::uint32_t> U32(std::size_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return Byte(offset) | Byte(offset + 1) << 8 | Byte(offset + 2) << 16 |
           static_cast<std::uint32_t>(Byte(offset + 3)) << 24;
  }
  std::string_view Slice(std::size_t offset, std::size_t count) const {
    // Empty means either out of range or a count of 0; callers treat both as nothing there.
    return Has(offset, count) ? m_data.substr(offset, count) : std::string_view();
  }

 private:
  std::uint32_t Byte(std::size_t offset) const {
    return static_cast<unsigned char>(m_data[offset]);
  }
  std::string_view m_data;
};

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The resource section of a PE file: where it starts in the file and how RVAs map to offsets.
class PeResources {
 public:
  // Load runs in the body because it fills m_sections and m_rsrcOffset, which must be initialised
  // first.
  explicit PeResources(std::string_view file) : m_file(file) { m_ok = Load(); }
  bool ok() const { return m_ok; }

  // Entries of a resource directory (offset relative to the section): id and data offset.
  struct Entry {
    std::uint32_t id;  // 0xFFFFFFFF for a named entry
    std::uint32_t offset;
    bool directory;
  };
  std::vector<Entry> Directory(std::uint32_t offset) const {
    std::vector<Entry> entries;
    const std::size_t base = m_rsrcOffset + offset;
    // The counts end a 16-byte header and 8-byte entries follow, named ones first: 1 named and 2
    // ids lie at base + 16, 24 and 32.
    const auto named = m_file.U16(base + 12), ids = m_file.U16(base + 14);
    if (!named || !ids || *named + *ids > kMaxDepthEntries) return entries;
    for (std::uint32_t i = 0; i < *named + *ids; ++i) {
      const auto name = m_file.U32(base + 16 + 8 * i), data = m_file.U32(base + 20 + 8 * i);
      // A table cut off by the end of the file keeps the entries read so far.
      if (!name || !data) break;
      // The top bits are flags: a second word of 0x80000030 is a subdirectory 0x30 bytes into the
      // section.
      entries.push_back({(*name & 0x80000000u) ? 0xFFFFFFFFu : *name, *data & 0x7FFFFFFFu,
                         (*data & 0x80000000u) != 0});
    }
    return entries;
  }
  // The bytes of the first leaf below a directory entry (the first language).
  std::string_view FirstLeaf(Entry entry) const {
    // The depth limit ends the walk when a damaged directory points back to itself.
    for (int depth = 0; entry.directory && depth < 4; ++depth) {
      const auto below = Directory(entry.offset);
      if (below.empty()) return {};
      entry = below.front();
    }
    if (entry.directory) return {};
    const auto rva = m_file.U32(m_rsrcOffset + entry.offset);
    const auto size = m_file.U32(m_rsrcOffset + entry.offset + 4);
    if (!rva || !size) return {};
    // A leaf gives its data as an RVA, unlike the directory offsets, which count from the
    // section's start.
    const auto offset = FileOffset(*rva);
    return offset ? m_file.Slice(*offset, *size) : std::string_view();
  }
  // The directory of one resource type below the root.
  std::optional<Entry> TypeDirectory(std::uint32_t type) const {
    for (const Entry& e : Directory(0)) {
      if (e.id == type && e.directory) return e;
    }
    return std::nullopt;
  }

 private:
  bool Load() {
    if (m_file.Slice(0, 2) != "MZ") return false;
    const auto peOffset = m_file.U32(0x3C);
    if (!peOffset || m_file.Slice(*peOffset, 4) != std::string_view("PE\0\0", 4)) return false;
    const std::size_t coff = *peOffset + 4;
    const auto sections = m_file.U16(coff + 2), optionalSize = m_file.U16(coff + 16);
    const std::size_t optional = coff + 20;
    const auto magic = m_file.U16(optional);
    if (!sections || !optionalSize || !magic) return false;
    // The data directories start later in a PE32+ header (magic 0x20b) than in PE32; their count
    // is the four bytes before them.
    const std::size_t dirs = optional + (*magic == 0x20b ? 112 : 96);
    const auto dirCount = m_file.U32(dirs - 4);
    if (!dirCount || *dirCount < 3) return false;
    // Resources are the third 8-byte directory, hence the minimum count of 3 and the offset 16.
    const auto rsrcRva = m_file.U32(dirs + 16);
    if (!rsrcRva || *rsrcRva == 0) return false;
    // The section table is found by the header's stated size, not by the number of data
    // directories.
    const std::size_t table = optional + *optionalSize;
    for (std::uint32_t i = 0; i < *sections && i < 96; ++i) {
      const std::size_t s = table + 40 * i;
      const auto vsize = m_file.U32(s + 8), va = m_file.U32(s + 12), rsize = m_file.U32(s + 16),
                 raw = m_file.U32(s + 20);
      if (!vsize || !va || !rsize || !raw) return false;
      m_sections.push_back({*va, *vsize, *rsize, *raw});
    }
    // Needs m_sections filled, since FileOffset searches it.
    const auto offset = FileOffset(*rsrcRva);
    if (!offset) return false;
    m_rsrcOffset = *offset;
    return true;
  }
  std::optional<std::size_t> FileOffset(std::uint32_t rva) const {
    for (const Section& s : m_sections) {
      const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
      // Only bytes stored in the file count: with virtualAddress 0x1000, rawSize 0x200 and
      // rawOffset 0x400, RVA 0x1010 gives 0x410 and 0x1200 gives nothing.
      if (rva >= s.virtualAddress && rva - s.virtualAddress < span &&
          rva - s.virtualAddress < s.rawSize) {
        return static_cast<std::size_t>(s.rawOffset) + (rva - s.virtualAddress);
      }
    }
    return std::nullopt;
  }

  Bytes m_file;
  std::vector<Section> m_sections;
  std::size_t m_rsrcOffset = 0;
  bool m_ok = false;
};

// Counting and extracting share this list, so an index below the count means the same group in
// both.
std::vector<PeResources::Entry> IconGroups(const PeResources& pe) {
  if (!pe.ok()) return {};
  const auto groups = pe.TypeDirectory(kRtGroupIcon);
  return groups ? pe.Directory(groups->offset) : std::vector<PeResources::Entry>{};
}

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

int CountPeIcons(std::string_view file) {
  return static_cast<int>(IconGroups(PeResources(file)).size());
}

bool ExtractPeIcon(std::string_view file, int index, std::string& ico) {
  const PeResources pe(file);
  const auto groups = IconGroups(pe);
  if (index < 0 || index >= static_cast<int>(groups.size())) return false;
  const Bytes group(pe.FirstLeaf(groups[static_cast<std::size_t>(index)]));
  const auto type = group.U16(2), count = group.U16(4);
  // Type 1 is an icon; cursor groups use the same layout with 2.
  if (!type || *type != 1 || !count || *count == 0 || *count > kMaxPeIconImages) return false;
  const auto iconsDir = pe.TypeDirectory(kRtIcon);
  if (!iconsDir) return false;
  std::unordered_map<std::uint32_t, PeResources::Entry> icons;
  // emplace keeps the first entry of a repeated id. Named entries share 0xFFFFFFFF, which a 16-bit
  // id never matches.
  for (const auto& icon : pe.Directory(iconsDir->offset)) icons.emplace(icon.id, icon);

  // An .ico file: the header, one 16-byte entry per image, then the images.
  std::string header, images;
  std::uint32_t written = 0;
  std::size_t total = 6;  // the .ico file so far
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::size_t e = 6 + 14 * i;
    const std::string_view fields = group.Slice(e, 12);
    const auto id = group.U16(e + 12);
    // A group that ends early keeps its earlier images; an id without an image is only skipped.
    if (fields.empty() || !id) break;
    const auto icon = icons.find(*id);
    if (icon == icons.end()) continue;
    const std::string_view image = pe.FirstLeaf(icon->second);
    if (image.empty()) continue;
    // Counted before anything is copied: a group naming a large image many times would
    // otherwise grow without end.
    if (total + 16 > kMaxPeIconBytes || image.size() > kMaxPeIconBytes - total - 16) return false;
    total += 16 + image.size();
    header.append(fields.substr(0, 8));  // size, colours, planes, bit count
    // The size comes from the image found, not from the group's own field, so the offsets computed
    // below match the bytes.
    Put32(header, static_cast<std::uint32_t>(image.size()));
    header.append(4, '\0');  // the offset, filled in below
    images.append(image);
    ++written;
  }
  if (written == 0) return false;
  // Cleared only now, so a false return leaves the caller's string untouched.
  ico.clear();
  Put16(ico, 0);
  Put16(ico, 1);
  Put16(ico, written);
  // Offsets depend on how many images were kept, so they wait until here: two images of 1000 and
  // 500 bytes start at 38 and 1038.
  std::uint32_t offset = 6 + 16 * written;
  for (std::uint32_t i = 0; i < written; ++i) {
    std::string entry = header.substr(16 * i, 16);
    std::string where;
    Put32(where, offset);
    entry.replace(12, 4, where);
    ico += entry;
    offset += Bytes(entry).U32(8).value_or(0);
  }
  ico += images;
  return true;
}
