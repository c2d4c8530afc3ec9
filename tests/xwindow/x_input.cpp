#include "tests/xwindow/x_input.h"

// Qt first: the X headers define names (Bool, Status) that Qt's headers refuse to follow.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace xinput {
namespace {

Display* TheDisplay() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// Lets the X server deliver and Qt dispatch what was sent.
void Settle() {
  XSync(TheDisplay(), False);
  QTest::qWait(30);
  // A second turn for what the first one's events brought about (a focus change, a repaint).
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void KeyCode(KeySym sym, bool press) {
  const ::KeyCode code = XKeysymToKeycode(TheDisplay(), sym);
  if (code != 0) XTestFakeKeyEvent(TheDisplay(), code, press ? True : False, 0);
}

}  // namespace

bool Available() {
  return TheDisplay() != nullptr;
}

void ClickAt(QPoint global) {
  Display* d = TheDisplay();
  XTestFakeMotionEvent(d, -1, global.x(), global.y(), 0);
  Settle();
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  Settle();
}

void Click(const QWidget& widget) {
  ClickAt(widget.mapToGlobal(widget.rect().center()));
}

void Key(const char* keysym, const char* modifier1, const char* modifier2) {
  const KeySym mods[2] = {modifier1 ? XStringToKeysym(modifier1) : NoSymbol,
                          modifier2 ? XStringToKeysym(modifier2) : NoSymbol};
  for (KeySym m : mods)
    if (m != NoSymbol) KeyCode(m, true);
  const KeySym sym = XStringToKeysym(keysym);
  KeyCode(sym, true);
  KeyCode(sym, false);
  for (int i = 1; i >= 0; --i)
    if (mods[i] != NoSymbol) KeyCode(mods[i], false);
  Settle();
}

void Type(const QString& text) {
  for (QChar c : text) {
    const char ch = c.toLatin1();
    KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(ch));
    if (ch == ' ') sym = XK_space;
    if (ch == '/') sym = XK_slash;
    if (ch == '.') sym = XK_period;
    if (ch == '-') sym = XK_minus;
    if (ch == '_') sym = XK_underscore;
    const ::KeyCode code = XKeysymToKeycode(TheDisplay(), sym);
    // Keys whose first symbol is not this character need Shift (capitals, '_').
    const bool shift = code != 0 && XkbKeycodeToKeysym(TheDisplay(), code, 0, 0) != sym;
    if (shift) KeyCode(XK_Shift_L, true);
    KeyCode(sym, true);
    KeyCode(sym, false);
    if (shift) KeyCode(XK_Shift_L, false);
  }
  Settle();
}

bool Focus(QWidget& window) {
  window.show();
  window.raise();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  // No window manager runs: the pointer over the window and the X focus on it stand in for
  // a person's click on its title.
  const QPoint centre = window.mapToGlobal(window.rect().center());
  XTestFakeMotionEvent(TheDisplay(), -1, centre.x(), centre.y(), 0);
  XSetInputFocus(TheDisplay(), static_cast<Window>(window.winId()), RevertToParent, CurrentTime);
  Settle();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

}  // namespace xinput
