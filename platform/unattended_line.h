// The one line an unattended run gives instead of a message box or a prompt nobody can answer.
#pragma once

#include <cstdio>
#include <string>

// Writes "Ferrow: <text>\n" to out as one write, line breaks of the text turned into blanks.
void WriteUnattendedLine(std::FILE* out, const std::string& text);
