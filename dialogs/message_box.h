// Ferrow's message box: a modal box with an OK button, or, in unattended runs, one line on
// standard error ("Ferrow: <text>") so that nothing ever waits for a click nobody can give.
#pragma once

#include <string>

class QWidget;

// Process-wide: set once at start-up (FERROW_UNATTENDED=1) or by the batch mode.
void SetUnattendedRun(bool unattended);
bool IsUnattendedRun();

// Writes "Ferrow: " and text as one line to standard error (line breaks become spaces).
void WriteUnattendedLine(const std::string& text);

// Modal OK box with the given caption; texts are shown as plain text, never as markup.
void ShowFerrowMessage(QWidget* parent, const std::string& text,
                       const std::string& caption = "Ferrow");
