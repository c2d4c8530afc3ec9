/*
 * Flattens a message to one prefixed line; "a\r\nb" gets two blanks between its letters.
 */
#include "platform/unattended_line.h"

void WriteUnattendedLine(std::FILE* out, const std::string& text) {
  std::string line = "Ferrow: ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}
