// Icons inside Windows programs and libraries (.exe, .dll): the icon groups of their resource
// section, taken out as .ico files. A reader of files from outside: every offset is checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bounds of one extracted icon. A group may name the same image up to 65,535 times; real icons
// hold a few images of at most some hundred kilobytes each. A group past either bound is no
// icon.
inline constexpr std::size_t kMaxPeIconImages = 64;
inline constexpr std::size_t kMaxPeIconBytes = 8u << 20;

// Number of icon groups in a PE file; 0 when the bytes are no PE file or hold no icons.
int CountPeIcons(std::string_view file);
// Icon group index (0-based, in the order of the resource directory, as ExtractIcon counts)
// as the bytes of an .ico file; false when there is no such icon.
bool ExtractPeIcon(std::string_view file, int index, std::string& ico);
