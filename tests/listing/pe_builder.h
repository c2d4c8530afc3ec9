// Builds small Windows PE files with icon resources for the tests: one ".rsrc" section with
// RT_ICON images (32-bit DIBs of one colour) and RT_GROUP_ICON groups naming them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace petest {

struct IconImage {
  int size;            // width and height in pixels
  std::uint32_t bgra;  // the colour of every pixel, 0xAARRGGBB
};

inline void Put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}
inline void Append16(std::string& s, std::uint32_t v) {
  s.append(2, '\0');
  Put16(s, s.size() - 2, v);
}
inline void Append32(std::string& s, std::uint32_t v) {
  s.append(4, '\0');
  Put32(s, s.size() - 4, v);
}

// The DIB of an RT_ICON resource: header, pixels (bottom-up), and an all-clear AND mask.
inline std::string IconDib(const IconImage& image) {
  std::string dib;
  Append32(dib, 40);
  Append32(dib, static_cast<std::uint32_t>(image.size));
  Append32(dib, static_cast<std::uint32_t>(image.size * 2));
  Append16(dib, 1);
  Append16(dib, 32);
  dib.append(24, '\0');
  for (int i = 0; i < image.size * image.size; ++i) Append32(dib, image.bgra);
  const int maskRow = (image.size + 31) / 32 * 4;
  dib.append(static_cast<std::size_t>(maskRow * image.size), '\0');
  return dib;
}

// A PE32 file with the RT_ICON resources `images` (ids 1, 2, ...) and icon groups that name
// them by index into images: one image may stand in a group any number of times.
inline std::string BuildPeGroups(const std::vector<IconImage>& images,
                                 const std::vector<std::vector<std::size_t>>& groups) {
  constexpr std::uint32_t kSectionRva = 0x1000, kSectionFile = 0x200;
  std::vector<std::string> icons, groupData;
  for (const IconImage& image : images) icons.push_back(IconDib(image));
  for (const auto& group : groups) {
    std::string g;
    Append16(g, 0);
    Append16(g, 1);
    Append16(g, static_cast<std::uint32_t>(group.size()));
    for (std::size_t index : group) {
      const IconImage& image = images[index];
      g += static_cast<char>(image.size);
      g += static_cast<char>(image.size);
      g += '\0';
      g += '\0';
      Append16(g, 1);
      Append16(g, 32);
      Append32(g, static_cast<std::uint32_t>(icons[index].size()));
      Append16(g, static_cast<std::uint32_t>(index + 1));
    }
    groupData.push_back(g);
  }

  // Resource tree: root (2 types) -> per type a directory of ids -> per id one language.
  std::string rsrc;
  auto directory = [&](std::size_t entries) {
    const std::size_t at = rsrc.size();
    rsrc.append(16 + 8 * entries, '\0');
    Put16(rsrc, at + 14, static_cast<std::uint32_t>(entries));
    return at;
  };
  auto entry = [&](std::size_t dir, std::size_t i, std::uint32_t id, std::uint32_t target,
                   bool subdir) {
    Put32(rsrc, dir + 16 + 8 * i, id);
    Put32(rsrc, dir + 20 + 8 * i, target | (subdir ? 0x80000000u : 0));
  };
  std::vector<std::pair<std::size_t, const std::string*>> leaves;  // data entry, bytes
  const std::size_t root = directory(2);
  auto typeTree = [&](std::size_t slot, std::uint32_t type, const std::vector<std::string>& items,
                      std::uint32_t firstId) {
    const std::size_t typeDir = directory(items.size());
    entry(root, slot, type, static_cast<std::uint32_t>(typeDir), true);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t lang = directory(1);
      entry(typeDir, i, firstId + static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(lang),
            true);
      const std::size_t leaf = rsrc.size();
      rsrc.append(16, '\0');
      entry(lang, 0, 0x409, static_cast<std::uint32_t>(leaf), false);
      leaves.push_back({leaf, &items[i]});
    }
  };
  typeTree(0, 3, icons, 1);
  typeTree(1, 14, groupData, 100);
  for (const auto& [leaf, bytes] : leaves) {
    Put32(rsrc, leaf, kSectionRva + static_cast<std::uint32_t>(rsrc.size()));
    Put32(rsrc, leaf + 4, static_cast<std::uint32_t>(bytes->size()));
    rsrc += *bytes;
  }

  std::string pe(kSectionFile, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3C, 64);
  pe.replace(64, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 68;
  Put16(pe, coff, 0x14c);
  Put16(pe, coff + 2, 1);
  Put16(pe, coff + 16, 224);
  Put16(pe, coff + 18, 0x0102);
  const std::size_t optional = coff + 20;
  Put16(pe, optional, 0x10b);
  Put32(pe, optional + 92, 16);
  Put32(pe, optional + 96 + 16, kSectionRva);
  Put32(pe, optional + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  const std::size_t section = optional + 224;
  pe.replace(section, 5, ".rsrc");
  Put32(pe, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, section + 12, kSectionRva);
  Put32(pe, section + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(pe, section + 20, kSectionFile);
  return pe + rsrc;
}

// A PE32 file whose icon groups are `groups`, each a list of images of its own.
inline std::string BuildPe(const std::vector<std::vector<IconImage>>& groups) {
  std::vector<IconImage> images;
  std::vector<std::vector<std::size_t>> indexes;
  for (const auto& group : groups) {
    indexes.emplace_back();
    for (const IconImage& image : group) {
      indexes.back().push_back(images.size());
      images.push_back(image);
    }
  }
  return BuildPeGroups(images, indexes);
}

}  // namespace petest
