// The run as the Linux desktop sees it outside the window: the launcher entry's progress
// (com.canonical.Unity.LauncherEntry's Update signal) and, when the run ends while the window is
// not the active one, a desktop notification with the finish page's text. A small listener on
// a session bus of the test's own (a dbus-daemon it starts) owns org.freedesktop.Notifications
// and hears the signals, as a dock and a notification server would.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QObject>
#include <QProgressBar>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "framework/core/messages.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/property_sheet.h"
#include "pages/page_ids.h"
#include "support/sha256_of.h"
#include "wizard_test_support.h"

namespace {

using namespace wizard_test;

std::string busAddress;

}  // namespace

// What the listener heard: each Update signal and each notification asked for.
class BusListener : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Update {
    QString uri;
    QVariantMap properties;
  };
  struct Notification {
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
  };

  BusListener()
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                           QStringLiteral("listener"))) {
    registered_ =
        bus_.isConnected() &&
        bus_.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
        bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                            QDBusConnection::ExportAllSlots) &&
        bus_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                     QStringLiteral("Update"), this, SLOT(OnUpdate(QString, QVariantMap)));
  }
  ~BusListener() override {
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
  }

  bool Registered() const { return registered_; }
  std::vector<Update> updates;
  std::vector<Notification> notifications;

 public slots:
  uint Notify(const QString& appName, uint /*replacesId*/, const QString& icon,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& hints, int /*timeout*/) {
    notifications.push_back({appName, icon, summary, body, hints});
    return static_cast<uint>(notifications.size());
  }

 private slots:
  void OnUpdate(const QString& uri, const QVariantMap& properties) {
    updates.push_back({uri, properties});
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

namespace {

bool OnPage(int index) {
  return SheetWidget() != nullptr && SheetWidget()->isVisible() && ActivePage() == index &&
         OpenMessageBox() == nullptr;
}

struct RunCase {
  const char* name;
  bool packageMatches;   // false: the package's checksum differs from the manifest's
  bool windowInFront;    // false: another window is active when the run ends
  const char16_t* text;  // the finish page's text
};

class DesktopProgressTest : public ::testing::TestWithParam<RunCase> {};

// A whole upgrade, the package held back half-way so that the entry shows a part done. The
// entry hears the progress of the bar, then its end; a notification comes only when the window
// was not in front at the end, and it says what the finish page says.
TEST_P(DesktopProgressTest, LauncherEntryAndNotification) {
  ASSERT_FALSE(busAddress.empty()) << "the test's session bus did not start";
  BusListener listener;
  ASSERT_TRUE(listener.Registered());
  TestEnvironment environment;
  CardSystem system({true});
  const std::string package = BuildPackage(SamplePackageFiles());
  UpdateServer server(
      "2.0", package, /*holdPackage=*/true, {},
      testing_support::Sha256Of(GetParam().packageMatches ? package : package + "other"));
  std::unique_ptr<QWidget> other;
  size_t updatesBeforeTheEnd = 0;
  QElapsedTimer ended;
  Script script;
  script
      .Then("instruction", Settled([] { return OnPage(kInstructionPage); }),
            [] { Click(ID_WIZNEXT); })
      .Then("drive selection", Settled([] { return OnPage(kDriveSelectionPage); }),
            [] { Click(ID_WIZNEXT); })
      .Then("half-way", Settled([&] {
              auto* bar = qobject_cast<QProgressBar*>(
                  ControlWidget(Sheet()->GetPage(kDownloadingPage), IDC_PROGRESS));
              return OnPage(kDownloadingPage) && bar != nullptr && bar->value() > 0 &&
                     !listener.updates.empty();
            }),
            [&] {
              if (!GetParam().windowInFront) {
                // Another window of the desktop's comes to the front (modal, as nothing else
                // could be active beside the modal wizard).
                other = std::make_unique<QWidget>();
                other->setWindowModality(Qt::ApplicationModal);
                other->resize(200, 100);
                other->show();
                other->activateWindow();
              }
              server.Release();
            })
      .Then(
          "the end",
          [] {
            return OpenMessageBox() != nullptr || (OnPage(kFinishPage) && Shown(ID_WIZFINISH));
          },
          [] {
            // A failed download tells of itself in a box first.
            if (OpenMessageBox() != nullptr) AnswerMessageBox();
          })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }),
            [&] {
              EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(GetParam().text));
              EXPECT_EQ(SheetWidget()->isActiveWindow(), GetParam().windowInFront);
              updatesBeforeTheEnd = listener.updates.size();
              ended.start();
            })
      // The user comes back after a while.
      .Then(
          "back", [&] { return ended.isValid() && ended.elapsed() > 2000; },
          [&] {
            other.reset();
            Click(ID_WIZFINISH);
          });
  RunWizard();
  ASSERT_TRUE(script.Done());

  const QString uri = QStringLiteral("application://io.github.pelmo.upgrader.desktop");
  ASSERT_GE(updatesBeforeTheEnd, 2u);
  bool partDone = false;
  for (size_t i = 0; i < updatesBeforeTheEnd; ++i) {
    const BusListener::Update& update = listener.updates[i];
    EXPECT_EQ(update.uri, uri);
    const double progress = update.properties.value("progress", -1.0).toDouble();
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
    partDone = partDone || (progress > 0.0 && progress < 1.0 &&
                            update.properties.value("progress-visible").toBool());
  }
  EXPECT_TRUE(partDone);
  // The end: the entry shows no progress any more.
  EXPECT_FALSE(listener.updates[updatesBeforeTheEnd - 1]
                   .properties.value("progress-visible", true)
                   .toBool());
  EXPECT_EQ(listener.updates.size(), updatesBeforeTheEnd);

  if (GetParam().windowInFront) {
    EXPECT_TRUE(listener.notifications.empty());
  } else {
    ASSERT_EQ(listener.notifications.size(), 1u);
    const BusListener::Notification& note = listener.notifications[0];
    EXPECT_EQ(note.summary, Label(u"[TITLE]"));
    EXPECT_EQ(note.body, Label(GetParam().text));
    EXPECT_EQ(note.hints.value("desktop-entry").toString(), "io.github.pelmo.upgrader");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, DesktopProgressTest,
                         ::testing::Values(RunCase{"SuccessInFront", true, true, u"[FINISH_MSG]"},
                                           RunCase{"SuccessBehind", true, false, u"[FINISH_MSG]"},
                                           RunCase{"FailureBehind", false, false,
                                                   u"[FINISH_ERROR]"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session bus of the test's own: dbus-daemon forks and prints its address and process id.
pid_t StartSessionBus() {
  std::FILE* daemon =
      popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
  if (daemon == nullptr) return 0;
  char address[512] = {};
  long pid = 0;
  if (std::fgets(address, sizeof address, daemon) != nullptr &&
      std::fscanf(daemon, "%ld", &pid) == 1) {
    busAddress = address;
    while (!busAddress.empty() && busAddress.back() == '\n') busAddress.pop_back();
  }
  pclose(daemon);
  return static_cast<pid_t>(pid);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pid_t bus = 0;
  if (!::testing::GTEST_FLAG(list_tests)) {
    bus = StartSessionBus();
    if (!busAddress.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication::setDesktopFileName(QString::fromLatin1(command_line::kDesktopId));
  int status = 0;
  {
    QApplication app(argc, argv);
    framework::qt::InstallQtServices();
    status = RUN_ALL_TESTS();
  }
  if (bus > 0) kill(bus, SIGTERM);
  return status;
}

#include "desktop_progress_test.moc"
