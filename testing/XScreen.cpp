#include "testing/XScreen.h"

#include "testing/WaitUntil.h"

#include <algorithm>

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
    if (event.type == ClientMessage && event.xclient.message_type == XInternAtom(display_, "WM_PROTOCOLS", False) &&
        static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display_, "_NET_WM_PING", False)) {
      answered_ = std::max(answered_, static_cast<long>(event.xclient.data.l[1]));
    }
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
  sendProtocol(window ? window : window_, "WM_DELETE_WINDOW", CurrentTime);
}

void XScreen::sendProtocol(WindowId window, const char* protocol, long detail, long detail2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, protocol, False));
  event.xclient.data.l[1] = detail;
  event.xclient.data.l[2] = detail2;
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

bool XScreen::showsMoreThanOneColour() {
  XWindowAttributes attributes{};
  if (!window_ || !XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool more = false;
  for (int y = 0; y < image->height && !more; ++y) {
    for (int x = 0; x < image->width && !more; ++x) more = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return more;
}

void XScreen::flush() { XFlush(display_); }

void XScreen::sync() { XSync(display_, False); }

bool XScreen::ping(double seconds) {
  // The answer comes to the root window, where this connection follows the windows' changes; the
  // ping's time field carries its number, so that an earlier answer is not taken for this one.
  const long number = ++pings_;
  sendProtocol(window_, "_NET_WM_PING", number, static_cast<long>(window_));
  return waitFor([&] { return answered_ >= number; }, seconds);
}

}  // namespace testing_support
