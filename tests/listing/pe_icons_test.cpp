// Icon groups read out of Windows programs.
#include "listing/pe_icons.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/listing/pe_builder.h"

namespace {

std::uint32_t U32(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
         static_cast<unsigned char>(s[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

TEST(PeIcons, GroupsBecomeIcoFiles) {
  const std::string pe =
      petest::BuildPe({{{16, 0xFF00FF00}, {32, 0xFF00FF00}}, {{16, 0xFFFF0000}}});
  EXPECT_EQ(CountPeIcons(pe), 2);

  std::string ico;
  ASSERT_TRUE(ExtractPeIcon(pe, 0, ico));
  // Header: reserved 0, type 1, two images; entries point at the DIBs that follow.
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\2\0", 6));
  EXPECT_EQ(static_cast<unsigned char>(ico[6]), 16);
  EXPECT_EQ(static_cast<unsigned char>(ico[22]), 32);
  const std::uint32_t firstSize = U32(ico, 6 + 8), firstAt = U32(ico, 6 + 12);
  EXPECT_EQ(firstAt, 6u + 2 * 16);
  EXPECT_EQ(U32(ico, 22 + 12), firstAt + firstSize);
  EXPECT_EQ(ico.size(), U32(ico, 22 + 12) + U32(ico, 22 + 8));
  EXPECT_EQ(ico.substr(firstAt, 4), petest::IconDib({16, 0xFF00FF00}).substr(0, 4));

  ASSERT_TRUE(ExtractPeIcon(pe, 1, ico));
  EXPECT_EQ(ico.substr(4, 2), std::string("\1\0", 2));
  EXPECT_FALSE(ExtractPeIcon(pe, 2, ico));
  EXPECT_FALSE(ExtractPeIcon(pe, -1, ico));
}

TEST(PeIcons, DamagedFilesGiveNothing) {
  const std::string pe = petest::BuildPe({{{16, 0xFF00FF00}}});
  std::string ico;
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{70}, std::size_t{0x200},
                          std::size_t{0x220}, pe.size() - 1}) {
    const std::string part = pe.substr(0, cut);
    EXPECT_FALSE(ExtractPeIcon(part, 0, ico)) << cut;
  }
  EXPECT_EQ(CountPeIcons("MZ"), 0);
  EXPECT_EQ(CountPeIcons("not a program at all"), 0);
  EXPECT_EQ(CountPeIcons(petest::BuildPe({})), 0);
}

// A group may name one image again and again (its count allows 65,535 entries). The .ico file
// it gives is bounded in images and in bytes; a group past either bound is no icon, and
// nothing of the size it would have had is ever made.
struct BoundCase {
  const char* name;
  int pixels;  // of the one image every entry names
  std::size_t entries;
  bool icon;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.entries << " x " << c.pixels << " px";
}

class PeIconBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PeIconBounds, GroupsPastTheBoundsAreNoIcon) {
  const BoundCase& c = GetParam();
  const std::string pe =
      petest::BuildPeGroups({{c.pixels, 0xFF336699}}, {std::vector<std::size_t>(c.entries, 0)});
  ASSERT_EQ(CountPeIcons(pe), 1);
  std::string ico;
  EXPECT_EQ(ExtractPeIcon(pe, 0, ico), c.icon);
  if (!c.icon) return;
  EXPECT_EQ(ico.substr(4, 2), std::string(1, static_cast<char>(c.entries)) + '\0');
  EXPECT_LE(ico.size(), kMaxPeIconBytes);
}

// A 16-pixel image is 1,128 bytes, a 600-pixel one 1,485,640.
INSTANTIATE_TEST_SUITE_P(Cases, PeIconBounds,
                         ::testing::Values(BoundCase{"MostImages", 16, kMaxPeIconImages, true},
                                           BoundCase{"OneImageTooMany", 16, kMaxPeIconImages + 1,
                                                     false},
                                           BoundCase{"EveryEntryTheCountAllows", 16, 65535, false},
                                           BoundCase{"LargeImagesWithinTheBytes", 600, 5, true},
                                           BoundCase{"LargeImagesPastTheBytes", 600, 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
