#pragma once
// The single-instance rule: a copy of the wizard that finds a top-level window titled like its
// own caption hands that window the foreground and ends without showing anything.
//
// Two ways of finding the other copy, tried in this order:
//   1. On an X display, the top-level windows of every client are searched for one whose title
//      (_NET_WM_NAME, else WM_NAME) equals the caption without regard to letter case. Only
//      mapped windows count: toolkits keep hidden helper windows that carry the same title.
//      The window found is raised and given the input focus; where a window manager runs, it is
//      asked through _NET_ACTIVE_WINDOW, since it may otherwise ignore focus changes.
//   2. Without a window (or without an X display at all: offscreen, Wayland without X), a lock
//      file of the user, named after the case-folded caption, decides: the copy that holds it
//      (an exclusive flock, released by the system however the copy ends) is the running one.
//      A copy that cannot take it reaches the holder through a local socket beside the lock
//      (InstanceBeacon), which then brings its own window forward. Two copies started at the
//      same moment therefore never both run, and no copy removes a live copy's socket.
// Either way the windows of other users are not touched and nothing is shown to this user.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace single_instance {

// The lock that makes a copy the running one, held for as long as the object lives.
class InstanceLock {
 public:
  enum class Claim {
    Acquired,       // this copy holds the lock now
    HeldByAnother,  // another copy holds it
    Unavailable,    // no private folder for it, or the file cannot be made
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries to take the lock for `title` without waiting.
  Claim TryAcquire(const QString& title);

 private:
  int fd_ = -1;
};

// Looks for another copy's window titled `title` and, when one is found, asks for it to come
// forward; otherwise takes `lock`, or, when another copy holds it, signals that copy (waiting a
// few seconds for a copy that is still starting to listen). True when a window or a running copy
// was found; the caller then ends at once. False when this copy holds the lock (or no lock can
// be had and no copy answers) and is to run the wizard, keeping `lock` until it ends.
bool BringExistingInstanceForward(const QString& title, InstanceLock& lock);

// Only the X11 search (way 1). True when a mapped top-level window titled `title` was found and
// raised. False without an X display.
bool RaiseX11WindowTitled(const QString& title);

// Only the socket of way 2. True when a copy listening for `title` answered.
bool SignalListeningInstance(const QString& title);

// The socket path for a title: a folder private to the user (XDG_RUNTIME_DIR, else the user's
// own state folder, the log's) and a name derived from the case-folded title. Empty when no
// private folder can be had.
QString SocketPathFor(const QString& title);

// Listens for later copies while the wizard runs; each one that connects makes `bringForward`
// run on the thread that owns the beacon (the UI thread). A socket file left by a copy that has
// ended is replaced, but only when nothing answers on it.
class InstanceBeacon : public QObject {
  Q_OBJECT

 public:
  InstanceBeacon(const QString& title, std::function<void()> bringForward);
  ~InstanceBeacon() override;

  bool IsListening() const;

 private:
  void OnNewConnection();

  std::function<void()> bringForward_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace single_instance
