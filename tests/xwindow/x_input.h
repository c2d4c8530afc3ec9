// Real input for tests in an X session: key presses and mouse clicks go through the X server
// (XTest), so Qt receives them as it receives a person's, with focus, focus proxies, event
// filters and the widget under the pointer all taking part.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

namespace xinput {

// False when there is no X display to talk to (the test should fail: it runs only in one).
bool Available();
// Moves the pointer to a global position and clicks the left button there.
void ClickAt(QPoint global);
// Clicks the middle of a widget.
void Click(const QWidget& widget);
// Presses and releases one key, named as X names it ("Return", "BackSpace", "F5", "a"), with
// optional modifiers held ("Control_L", "Alt_L", "Shift_L").
void Key(const char* keysym, const char* modifier1 = nullptr, const char* modifier2 = nullptr);
// Types printable ASCII text key by key (Shift for the characters that need it).
void Type(const QString& text);
// Makes a top-level window the one that gets the keyboard: raised, pointer over it, X focus.
bool Focus(QWidget& window);

}  // namespace xinput
