#include "testing/XScreen.h"

#include "testing/WaitUntil.h"

// Last: their macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace testing_support {
namespace {

int ignoreErrors(Display*, XErrorEvent*) noexcept { return 0; }

}  // namespace

XScreen::XScreen() {
  if (std::getenv("DISPLAY") == nullptr) return;
  waitUntil([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; }, 10);
  if (!display_) return;
  XSetErrorHandler(ignoreErrors);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
}

XScreen::~XScreen() {
  if (display_) XCloseDisplay(display_);
}

void XScreen::readEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MapNotify && !event.xmap.override_redirect) mapped_.push_back(event.xmap.window);
  }
}

bool XScreen::waitFor(const std::function<bool()>& holds, double seconds) {
  return waitUntil(ReadableFrom{ConnectionNumber(display_)}, [&] {
    readEvents();
    return holds();
  }, seconds);
}

std::optional<XScreen::WindowId> XScreen::nextMappedWindow(double seconds) {
  if (!waitFor([&] { return !mapped_.empty(); }, seconds)) return std::nullopt;
  const WindowId found = mapped_.front();
  mapped_.pop_front();
  return found;
}

bool XScreen::waitForWindow(double seconds) {
  const auto found = nextMappedWindow(seconds);
  if (found) window_ = *found;
  return found.has_value();
}

void XScreen::forgetEarlierWindows() {
  XSync(display_, True);
  mapped_.clear();
}

XScreen::WindowId XScreen::windowTitled(const std::string& title) {
  Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

void XScreen::focus(WindowId window) {
  XSetInputFocus(display_, window ? window : window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

void XScreen::hide(WindowId window) {
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

void XScreen::show(WindowId window) {
  XMapWindow(display_, window);
  XSync(display_, False);
}

void XScreen::close(WindowId window) {
  if (!window) window = window_;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XScreen::key(KeySym symbol, bool shift) {
  const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
  XFlush(display_);
}

void XScreen::controlKey(KeySym symbol) {
  const KeyCode controlCode = XKeysymToKeycode(display_, XK_Control_L);
  XTestFakeKeyEvent(display_, controlCode, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XTestFakeKeyEvent(display_, controlCode, False, CurrentTime);
  XFlush(display_);
}

void XScreen::moveTo(int x, int y) { XTestFakeMotionEvent(display_, -1, x, y, CurrentTime); }

void XScreen::button(unsigned number, bool down) { XTestFakeButtonEvent(display_, number, down, CurrentTime); }

void XScreen::click(int x, int y) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
  moveTo(rootX, rootY);
  button(1, true);
  button(1, false);
  XFlush(display_);
}

void XScreen::flush() { XFlush(display_); }

void XScreen::sync() { XSync(display_, False); }

}  // namespace testing_support
