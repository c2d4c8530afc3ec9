/*
 * Splits at the first dot alone, so ".a.txt" gives ".unk".
 */
#include "listing/names.h"

std::string GetExtensionOf(const std::string& name) {
  std::string::size_type dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return ".unk";
  return name.substr(dot);
}
