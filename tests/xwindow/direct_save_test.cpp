// Dragging a remote file onto a file manager that offers direct save: a drop target of our own
// plays the file manager's side over the X server (its own connection, in a thread of its
// own), and the drag is made by real pointer presses and moves through XTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "platform/files.h"
#include "tests/support/real_servers.h"
#include "tests/ui/program_fixture.h"
#include "tests/ui/ui_test_util.h"
#include "tests/xwindow/x_input.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

// After Qt: the X headers define names that Qt's headers refuse to follow.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 97 + (i >> 7)) & 0xff);
  return s;
}

std::string ThisHost() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// What the drop target saw and got.
struct DropResult {
  bool entered = false;
  bool dropped = false;
  bool offeredDirectSave = false;
  std::string offeredName;      // the XdndDirectSave0 property of the source at the drop
  std::string offeredNameType;  // its type
  std::string answer;           // the XdndDirectSave0 data ("S", "F", "E"); empty when refused
  std::string fallback;         // the data of the fallback type, asked for after an "F"
  bool finished = false;
};

// The target side of a file manager that saves dragged files directly into its folder. It
// writes `uriPrefix` + the offered name back to the source, asks for the XdndDirectSave0 data,
// and after an "F" falls back to another type (text/uri-list, application/octet-stream).
class DirectSaveTarget {
 public:
  DirectSaveTarget(QRect rect, std::string uriPrefix, std::string fallbackType)
      : rect_(rect), uriPrefix_(std::move(uriPrefix)), fallbackType_(std::move(fallbackType)) {}

  // Drags with the left button from `from` onto the target and drops; waits (bounded) for the
  // whole exchange. Runs in its own thread, while the program's event loop runs the drag.
  void Run(QPoint from) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    Atoms();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = WhitePixel(d_, DefaultScreen(d_));
    win_ = XCreateWindow(d_, DefaultRootWindow(d_), rect_.x(), rect_.y(), rect_.width(),
                         rect_.height(), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &attrs);
    const long version = 5;
    XChangeProperty(d_, win_, a_.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XSelectInput(d_, win_, PropertyChangeMask);
    XMapRaised(d_, win_);
    XSync(d_, False);
    Pump(200);

    const QPoint to = rect_.center();
    XTestFakeMotionEvent(d_, -1, from.x(), from.y(), 0);
    Pump(100);
    XTestFakeButtonEvent(d_, 1, True, 0);
    Pump(100);
    constexpr int kSteps = 25;
    for (int i = 1; i <= kSteps; ++i) {
      const QPoint at = from + (to - from) * i / kSteps;
      XTestFakeMotionEvent(d_, -1, at.x(), at.y(), 0);
      Pump(40);
    }
    // A program slow to start the drag has not seen the moves yet: small moves on the target
    // until the drag has reached it, then the drop.
    for (int i = 0; i < 200 && !positioned_; ++i) {
      XTestFakeMotionEvent(d_, -1, to.x() + i % 2, to.y(), 0);
      Pump(50);
    }
    Pump(100);
    XTestFakeButtonEvent(d_, 1, False, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!result_.finished && std::chrono::steady_clock::now() < deadline) Pump(20);
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
    d_ = nullptr;
  }

  const DropResult& Result() const { return result_; }

 private:
  struct AtomSet {
    Atom aware, enter, position, status, drop, finished, selection, actionCopy, typeList;
    Atom directSave, textPlain, uriList, incoming;
  };

  void Atoms() {
    auto atom = [this](const char* name) { return XInternAtom(d_, name, False); };
    a_ = {atom("XdndAware"),       atom("XdndEnter"),      atom("XdndPosition"),
          atom("XdndStatus"),      atom("XdndDrop"),       atom("XdndFinished"),
          atom("XdndSelection"),   atom("XdndActionCopy"), atom("XdndTypeList"),
          atom("XdndDirectSave0"), atom("text/plain"),     atom("text/uri-list"),
          atom("FERROW_TEST_DROP")};
  }

  std::string Property(Window w, Atom property, Atom* type = nullptr, bool remove = false) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(d_, w, property, 0, 65536, remove ? True : False, AnyPropertyType,
                           &actual, &format, &count, &after, &data) == Success &&
        data) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      value.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    if (type) *type = actual;
    return value;
  }

  std::string AtomName(Atom atom) {
    if (atom == None) return {};
    char* name = XGetAtomName(d_, atom);
    std::string text = name ? name : "";
    if (name) XFree(name);
    return text;
  }

  void Send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = source_;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(win_);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d_, source_, False, NoEventMask, &ev);
    XFlush(d_);
  }

  void Ask(Atom target) {
    XConvertSelection(d_, a_.selection, target, a_.incoming, win_, dropTime_);
    XFlush(d_);
  }

  void Handle(const XEvent& ev) {
    if (ev.type == ClientMessage) {
      const auto& m = ev.xclient;
      if (m.message_type == a_.enter) {
        result_.entered = true;
        source_ = static_cast<Window>(m.data.l[0]);
        std::vector<Atom> types;
        if (m.data.l[1] & 1) {
          const std::string list = Property(source_, a_.typeList);
          for (std::size_t i = 0; i + sizeof(long) <= list.size(); i += sizeof(long))
            types.push_back(static_cast<Atom>(*reinterpret_cast<const long*>(list.data() + i)));
        } else {
          for (int i = 2; i < 5; ++i)
            if (m.data.l[i]) types.push_back(static_cast<Atom>(m.data.l[i]));
        }
        for (Atom t : types)
          if (t == a_.directSave) result_.offeredDirectSave = true;
      } else if (m.message_type == a_.position) {
        positioned_ = true;
        Send(a_.status, 1, 0, 0, static_cast<long>(a_.actionCopy));
      } else if (m.message_type == a_.drop) {
        result_.dropped = true;
        dropTime_ = static_cast<Time>(m.data.l[2]);
        if (!result_.offeredDirectSave) {
          Ask(a_.uriList);
          return;
        }
        Atom type = None;
        result_.offeredName = Property(source_, a_.directSave, &type);
        result_.offeredNameType = AtomName(type);
        const std::string uri = uriPrefix_ + result_.offeredName;
        XChangeProperty(d_, source_, a_.directSave, a_.textPlain, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()),
                        static_cast<int>(uri.size()));
        askedDirectSave_ = true;
        Ask(a_.directSave);
      }
    } else if (ev.type == SelectionNotify) {
      const std::string value = ev.xselection.property == None
                                    ? std::string()
                                    : Property(win_, a_.incoming, nullptr, true);
      if (askedDirectSave_) {
        askedDirectSave_ = false;
        result_.answer = value;
        if (value == "F") {
          Ask(XInternAtom(d_, fallbackType_.c_str(), False));
          return;
        }
      } else {
        result_.fallback = value;
      }
      Send(a_.finished, 1, static_cast<long>(a_.actionCopy), 0, 0);
      result_.finished = true;
    }
  }

  // Handles what arrives for `ms` milliseconds.
  void Pump(int ms) {
    XFlush(d_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        Handle(ev);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  QRect rect_;
  std::string uriPrefix_, fallbackType_;
  Display* d_ = nullptr;
  Window win_ = 0, source_ = 0;
  Time dropTime_ = CurrentTime;
  bool askedDirectSave_ = false;
  bool positioned_ = false;
  AtomSet a_{};
  DropResult result_;
};

class DirectSaveTest : public uitest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    target_ = folder_->dir() / "drop here";
    fs::create_directories(target_);
  }
  CFerrowView* Connect(CFerrowApp& app) {
    CFerrowView* view = uitest::ConnectWindow(app, server(), "/docs");
    // Byte for byte, whatever the extension.
    ProgramSettings().cTransferMode = 'I';
    return view;
  }

  // Drags the row named `name` onto a target that answers with `uriPrefix` + the name.
  DropResult DragOnto(CFerrowApp& app, CFerrowView& view, const std::string& name,
                      const std::string& uriPrefix, const std::string& fallbackType) {
    EXPECT_TRUE(xinput::Focus(*app.MainFrame()));
    auto* list = qobject_cast<QAbstractItemView*>(view.CurrentListWidget());
    int row = -1;
    for (int r = 0; r < view.Model().rowCount(); ++r)
      if (view.Model().Record(r).szName == name) row = r;
    if (!list || row < 0) {
      ADD_FAILURE() << "no row " << name;
      return {};
    }
    const QRect cell = list->visualRect(view.Model().index(row, 0));
    const QPoint from = list->viewport()->mapToGlobal(cell.center());
    const QRect frame = app.MainFrame()->frameGeometry();
    DirectSaveTarget target(QRect(frame.right() + 40, frame.top() + 40, 200, 200), uriPrefix,
                            fallbackType);
    std::atomic<bool> done{false};
    std::thread thread([&] {
      target.Run(from);
      done = true;
    });
    // The drag runs inside this wait, in the program's own event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 45000));
    thread.join();
    // The engine's last replies settle before the next drag.
    QTest::qWait(100);
    return target.Result();
  }

  fs::path target_;
};

// A file dropped on a file manager that saves directly lands whole in its folder, under the
// name it offered, with nothing beside it; a place on another host is refused with "F" and the
// target takes the uri-list instead; a file the server no longer has gives "E" and no file.
TEST_F(DirectSaveTest, ADroppedFileIsSavedStraightIntoTheTargetFolder) {
  const std::string big = Bytes(300000), small = "small\r\nfile\n";
  server().writeFile("docs/report.bin", big);
  server().writeFile("docs/note.txt", small);
  server().writeFile("docs/gone.bin", "soon gone");
  const std::string raw = Bytes(5000);
  server().writeFile("docs/raw.bin", raw);
  CFerrowApp app("");
  CFerrowView* view = Connect(app);
  ASSERT_NE(view, nullptr);
  const std::string local =
      "file://" + ThisHost() +
      QUrl::toPercentEncoding(QString::fromStdString(target_.string()), "/").toStdString() + "/";

  const std::string elsewhere = "file://elsewhere.invalid/tmp/";
  const std::string uriList = "text/uri-list", octets = "application/octet-stream";
  struct Case {
    std::string name, uriPrefix, fallbackType, answer;
    bool removeFirst;
    std::string fallback;  // what the fallback type gives: a local path, or the bytes
  };
  const std::vector<Case> cases = {
      {"report.bin", local, uriList, "S", false, ""},
      {"note.txt", elsewhere, uriList, "F", false, plat::PrivateTempDir() + "note.txt"},
      {"raw.bin", elsewhere, octets, "F", false, raw},
      {"gone.bin", local, uriList, "E", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removeFirst) fs::remove(server().path("docs/" + c.name));
    const DropResult r = DragOnto(app, *view, c.name, c.uriPrefix, c.fallbackType);
    ASSERT_TRUE(r.entered) << "the drag never reached the target";
    ASSERT_TRUE(r.dropped);
    EXPECT_TRUE(r.offeredDirectSave);
    EXPECT_EQ(r.offeredName, c.name);
    EXPECT_EQ(r.offeredNameType, "text/plain");
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_TRUE(r.finished);
    if (c.fallbackType == uriList) {
      EXPECT_EQ(QUrl(QString::fromStdString(r.fallback).trimmed()).toLocalFile().toStdString(),
                c.fallback);
    } else {
      EXPECT_EQ(r.fallback, c.fallback);
    }
  }

  // Only the saved file is in the folder: no partial copy of the failed one, no temporary.
  std::vector<std::string> inFolder;
  for (const auto& e : fs::directory_iterator(target_)) inFolder.push_back(e.path().filename());
  EXPECT_EQ(inFolder, std::vector<std::string>{"report.bin"});
  EXPECT_EQ(ReadFile(target_ / "report.bin"), big);
  // The refused place fell back to the private temporary copy.
  const std::string temp = plat::PrivateTempDir() + "note.txt";
  EXPECT_EQ(ReadFile(temp), small);
  EXPECT_FALSE(fs::exists(plat::PrivateTempDir() + "report.bin"))
      << "a directly saved file is not fetched twice";
  app.ExitInstance();
}

}  // namespace
