/*
 * Formats in two passes, one to measure and one to write, so long text is never cut.
 */
#include "platform/format.h"

#include <cstdio>

namespace plat {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up its list, so it gets a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace plat
