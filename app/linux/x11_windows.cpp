#include "app/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <vector>

namespace x11_windows {
namespace {

// A window can vanish between the moment it is listed and the moment it is asked about; Xlib's
// default handler would then end the process. Every error is therefore ignored while a display
// of ours is open: a failed request simply yields no answer.
int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

class Connection {
 public:
  explicit Connection(const std::string& name) {
    previous_ = XSetErrorHandler(IgnoreError);
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  }
  ~Connection() {
    if (display_ != nullptr) {
      XSync(display_, False);
      XCloseDisplay(display_);
    }
    XSetErrorHandler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }

 private:
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

// Reads one property of up to `maxLongs` 32-bit units; nullopt when absent or of another type.
std::optional<std::vector<unsigned char>> ReadProperty(Display* display, Window window,
                                                       Atom property, Atom type, int* format,
                                                       unsigned long* items) {
  Atom actualType = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const long maxLongs = 4096;
  if (XGetWindowProperty(display, window, property, 0, maxLongs, False, type, &actualType, format,
                         items, &after, &data) != Success) {
    return std::nullopt;
  }
  if (data == nullptr) return std::nullopt;
  std::optional<std::vector<unsigned char>> result;
  if (actualType == type || type == AnyPropertyType) {
    const std::size_t unit = *format == 32 ? sizeof(long) : static_cast<std::size_t>(*format / 8);
    result.emplace(data, data + *items * unit);
  }
  XFree(data);
  return result;
}

std::optional<std::string> WindowTitle(Display* display, Window window) {
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
  int format = 0;
  unsigned long items = 0;
  if (auto name = ReadProperty(display, window, netWmName, utf8String, &format, &items);
      name && format == 8) {
    return std::string(name->begin(), name->end());
  }
  XTextProperty property{};
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 &&
      list != nullptr) {
    title = list[0];
  }
  if (list != nullptr) XFreeStringList(list);
  XFree(property.value);
  return title;
}

bool IsMapped(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

std::vector<Window> Children(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    result.assign(children, children + count);
    XFree(children);
  }
  return result;
}

bool HasWmState(Display* display, Window window) {
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  int format = 0;
  unsigned long items = 0;
  return ReadProperty(display, window, wmState, wmState, &format, &items).has_value();
}

// The client windows inside a window manager's frame: descendants that carry WM_STATE.
void CollectClients(Display* display, Window frame, int depth, std::vector<Window>& out) {
  if (depth == 0) return;
  for (Window child : Children(display, frame)) {
    if (HasWmState(display, child)) {
      out.push_back(child);
    } else {
      CollectClients(display, child, depth - 1, out);
    }
  }
}

// The top-level windows of every client: the root's children, and where a child is a frame
// without WM_STATE, the clients inside it.
std::vector<Window> TopLevelWindows(Display* display) {
  std::vector<Window> result;
  for (Window child : Children(display, DefaultRootWindow(display))) {
    result.push_back(child);
    if (!HasWmState(display, child)) CollectClients(display, child, 3, result);
  }
  return result;
}

// A window manager that follows the EWMH names itself through _NET_SUPPORTING_WM_CHECK on the
// root window, and its check window carries the same property pointing at itself.
bool WindowManagerRuns(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  int format = 0;
  unsigned long items = 0;
  auto onRoot =
      ReadProperty(display, DefaultRootWindow(display), check, XA_WINDOW, &format, &items);
  if (!onRoot || items == 0 || format != 32) return false;
  const Window wm = *reinterpret_cast<const Window*>(onRoot->data());
  auto onWm = ReadProperty(display, wm, check, XA_WINDOW, &format, &items);
  return onWm && items > 0 && *reinterpret_cast<const Window*>(onWm->data()) == wm;
}

}  // namespace

std::uint64_t FindMappedWindow(const TitleMatcher& matches, const std::string& displayName) {
  Connection connection(displayName);
  Display* display = connection.get();
  if (display == nullptr) return 0;
  for (Window window : TopLevelWindows(display)) {
    if (!IsMapped(display, window)) continue;
    const std::optional<std::string> title = WindowTitle(display, window);
    if (title && matches(*title)) return window;
  }
  return 0;
}

bool BringForward(std::uint64_t window, const std::string& displayName) {
  Connection connection(displayName);
  Display* display = connection.get();
  if (display == nullptr || window == 0) return false;
  const Window target = static_cast<Window>(window);
  if (WindowManagerRuns(display)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from a tool acting for the user
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XRaiseWindow(display, target);
  XSetInputFocus(display, target, RevertToParent, CurrentTime);
  return XSync(display, False) != 0;
}

std::uint64_t FocusedWindow(const std::string& displayName) {
  Connection connection(displayName);
  Display* display = connection.get();
  if (display == nullptr) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == PointerRoot ? 0 : focus;
}

}  // namespace x11_windows
