// The Preferences sheet "Program Options" (command 32807): four pages over the program
// settings. Check boxes and radio buttons change the settings in memory when clicked; texts
// take effect on "Save", which also writes the settings (SavePreferences) and, when the
// "Firewall" tab was shown, the firewall settings.
#pragma once

class CFerrowView;
class QWidget;

// Runs the sheet modally. When the view style changed and view is given, the view takes the
// new style and its tool bar button is checked. 1 when saved, 0 when cancelled.
// The caller clears the engine's abort request first.
int RunPreferences(QWidget* parent, CFerrowView* view = nullptr);
