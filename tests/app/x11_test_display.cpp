/*
 * Runs a private Xvfb server and makes or inspects plain X windows on it through Xlib.
 * XvfbServer's constructor calls Start, which forks Xvfb and reads its display number from a pipe,
 * and Stop, which ends it, up to five times until a server answers a test connection. TitledWindow
 * keeps its own connection open for as long as its window should exist. FocusRoot and WindowClass
 * each open a short connection, act and close it.
 */
#include "x11_test_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace x11_test {

// The loop ends once a name was read and a probe connection succeeded; after five failed attempts
// Name() stays empty.
XvfbServer::XvfbServer() {
  // Another test's server may be taking or giving up a display number at the same moment: a
  // server that reported a display nobody can connect to is stopped and another one started.
  for (int attempt = 0; attempt < 5 && name_.empty(); ++attempt) {
    Start();
    if (name_.empty()) continue;
    if (Display* probe = XOpenDisplay(name_.c_str())) {
      XCloseDisplay(probe);
    } else {
      Stop();
    }
  }
}

void XvfbServer::Start() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  pid_ = fork();
  // In the child, execlp returns only on failure, and _exit(127) then keeps the child out of the
  // test's own code.
  if (pid_ == 0) {
    close(pipeFds[0]);
    const std::string fd = std::to_string(pipeFds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-noreset",
           "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its write end so that read sees end of file if Xvfb exits without writing
  // anything.
  close(pipeFds[1]);
  // Xvfb writes the display number once it accepts connections.
  char buffer[32] = {};
  std::size_t got = 0;
  // Reads until a newline, end of file or 31 bytes, keeping a final zero for strcspn; for example
  // "42\n" becomes ":42".
  while (got < sizeof buffer - 1) {
    const ssize_t n = read(pipeFds[0], buffer + got, sizeof buffer - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::memchr(buffer, '\n', got) != nullptr) break;
  }
  close(pipeFds[0]);
  // Nothing read, or text not starting with a digit (such as after a failed exec), leaves name_
  // empty.
  if (got > 0 && buffer[0] >= '0' && buffer[0] <= '9') {
    name_ = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
  }
}

XvfbServer::~XvfbServer() {
  Stop();
}

void XvfbServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Resetting pid_ and name_ makes a second Stop, such as the destructor after a failed attempt,
  // do nothing.
  pid_ = -1;
  name_.clear();
}

TitledWindow::TitledWindow(const std::string& display, const std::string& title, bool mapped) {
  Display* connection = XOpenDisplay(display.c_str());
  display_ = connection;
  if (connection == nullptr) return;
  const Window window = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 10, 10, 200,
                                            100, 0, 0, 0xFFFFFF);
  XStoreName(connection, window, title.c_str());
  XChangeProperty(connection, window, XInternAtom(connection, "_NET_WM_NAME", False),
                  XInternAtom(connection, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  if (mapped) {
    // Input is selected before mapping so that the MapNotify is not missed; the loop returns only
    // once the window is mapped.
    XSelectInput(connection, window, StructureNotifyMask);
    XMapWindow(connection, window);
    XEvent event;
    do {
      XNextEvent(connection, &event);
    } while (event.type != MapNotify);
  }
  // XSync sends the title properties to the server before the window's id is handed out, including
  // for an unmapped window.
  XSync(connection, False);
  window_ = window;
}

TitledWindow::~TitledWindow() {
  // Closing this connection ends the window with it, since it was made on this connection.
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void FocusRoot(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return;
  XSetInputFocus(connection, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(connection, False);
  XCloseDisplay(connection);
}

std::string WindowClass(const std::string& display, std::uint64_t window) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return {};
  XClassHint hint{};
  std::string names;
  // XGetClassHint returns zero when the window has no WM_CLASS, leaving names empty; a missing
  // part becomes an empty string around the "/".
  if (XGetClassHint(connection, static_cast<Window>(window), &hint) != 0) {
    names = std::string(hint.res_name ? hint.res_name : "") + "/" +
            (hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(connection);
  return names;
}

}  // namespace x11_test
