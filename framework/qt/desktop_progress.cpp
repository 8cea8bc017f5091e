#include "framework/ui/desktop_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>

#include "framework/qt/qt_services.h"

namespace framework {
namespace {

// The launcher entry protocol's object: any path of the sender's; docks match the entry by the
// desktop file named in the signal.
constexpr char kLauncherPath[] = "/io/github/pelmo/upgrader/LauncherEntry";
constexpr char kLauncherInterface[] = "com.canonical.Unity.LauncherEntry";
// How long after the end the window must still not be active for a notification.
constexpr int kAwayCheckMs = 1000;

// The session bus when there is one the program may use: an address in the environment or the
// user's bus in XDG_RUNTIME_DIR. libdbus would otherwise try to start a bus of its own.
bool SessionBusConfigured() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFile::exists(QString::fromLocal8Bit(runtime + "/bus"));
}

}  // namespace

class DesktopProgress::Host {
 public:
  void Attach(CWnd* window) { window_ = window; }
  void Detach() {
    // A run that the window outlives in no way: the entry shows no progress once it is gone.
    if (shown_) SendUpdate(0.0, false);
    window_ = nullptr;
  }

  void ShowProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    // The bar moves in many small steps; the entry hears of each new percent once.
    if (window_ == nullptr || (shown_ && percent == percent_)) return;
    percent_ = percent;
    SendUpdate(percent / 100.0, true);
  }

  void ShowEnd(std::u16string_view title, std::u16string_view text) {
    if (window_ == nullptr) return;
    if (shown_) SendUpdate(1.0, false);
    QWidget* widget = framework::qt::WidgetOf(window_);
    if (widget == nullptr) return;
    // Whether the user is at the window is judged a moment later: a box closed just before (a
    // failed download's) hands the activation back to the window only after a while. A window
    // closed meanwhile was closed by the user, who needs no word of the end.
    QTimer::singleShot(
        kAwayCheckMs, widget,
        [widget, title = framework::qt::ToQString(title), text = framework::qt::ToQString(text)] {
          if (!widget->isActiveWindow()) Notify(title, text);
        });
  }

 private:
  static QString DesktopFile() { return QGuiApplication::desktopFileName() + ".desktop"; }

  void SendUpdate(double progress, bool visible) {
    if (!SessionBusConfigured()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(kLauncherPath),
                                                     QString::fromLatin1(kLauncherInterface),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    update << QStringLiteral("application://") + DesktopFile() << properties;
    shown_ = bus.send(update) && visible;
  }

  // A notification of the desktop's own, which stays in its list for a user who was away. The
  // answer (the notification's number) is not awaited.
  static void Notify(const QString& title, const QString& text) {
    if (!SessionBusConfigured()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    // No icon of its own: the server takes the desktop entry's, which the hint names.
    notify << title << 0u << QString() << title << text << QStringList() << hints << -1;
    bus.send(notify);
  }

  CWnd* window_ = nullptr;
  bool shown_ = false;  // the entry shows the progress
  int percent_ = -1;    // the progress it shows
};

DesktopProgress::DesktopProgress() : host_(std::make_unique<Host>()) {}
DesktopProgress::~DesktopProgress() = default;

void DesktopProgress::Attach(CWnd* window) {
  host_->Attach(window);
}
void DesktopProgress::Detach() {
  host_->Detach();
}
bool DesktopProgress::OnWindowMessage(UINT, WPARAM, LPARAM) {
  return false;  // the session bus needs nothing of the window
}
void DesktopProgress::ShowProgress(int percent) {
  host_->ShowProgress(percent);
}
void DesktopProgress::ShowEnd(bool /*failed*/, std::u16string_view title,
                              std::u16string_view text) {
  // The launcher entry knows no error state: the end is the end either way.
  host_->ShowEnd(title, text);
}

}  // namespace framework
