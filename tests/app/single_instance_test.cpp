// The single-instance rule with two real copies of the program: on an X display (a test Xvfb)
// through the window titles, and without one through the user's local socket.

#include "app/linux/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/linux/x11_windows.h"
#include "wizard_test_support.h"
#include "x11_test_display.h"

namespace {

namespace fs = std::filesystem;
using wizard_test::TempFolder;

const QString kEnglishTitle = QStringLiteral("Hexley Wii Upgrade Utility");
const QString kJapaneseTitle = QString::fromUtf8("Orvend コルヴァーン(Wii用)アップグレーダー");

// Waits for `condition` in short sleeps; a hang guard of about a minute, not a timing check.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One copy of the program, ended (by its process id) when the test is done with it.
class Copy {
 public:
  // `wait`: returns once the process has started; otherwise at once (see Started).
  explicit Copy(const QProcessEnvironment& environment, bool wait = true) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(PELMO_UPGRADER_EXE), {});
    if (wait) process_.waitForStarted();
  }
  bool Started() { return process_.state() == QProcess::Running || process_.waitForStarted(); }
  // True once the copy has ended; looks without waiting (the process state is only brought up
  // to date by a wait).
  bool Ended() { return process_.state() == QProcess::NotRunning || process_.waitForFinished(1); }
  ~Copy() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  bool Running() { return process_.state() == QProcess::Running; }
  // True when the copy ended by itself (within the hang guard).
  bool Ends() { return process_.waitForFinished(60000); }

 private:
  QProcess process_;
};

QProcessEnvironment Environment(const TempFolder& runtime, const TempFolder& temp,
                                const char* locale, const std::string& display) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
  environment.insert("TMPDIR", QString::fromStdString(temp.path().string()));
  environment.insert("LC_ALL", locale);
  environment.remove("LANG");
  if (display.empty()) {
    environment.remove("DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
  } else {
    environment.insert("DISPLAY", QString::fromStdString(display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
  }
  return environment;
}

// The socket a copy listens on, as the copies themselves name it for that runtime folder.
fs::path SocketOf(const TempFolder& runtime, const QString& title) {
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  return fs::path(single_instance::SocketPathFor(title).toStdString());
}

std::uint64_t MappedWindowTitled(const std::string& display, const QString& title) {
  return x11_windows::FindMappedWindow(
      [&](const std::string& utf8) {
        return QString::fromUtf8(utf8).compare(title, Qt::CaseInsensitive) == 0;
      },
      display);
}

class PrivateFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(otherRuntime_.path(), fs::perms::owner_all, fs::perm_options::replace);
  }
  TempFolder runtime_;
  TempFolder otherRuntime_;
  TempFolder temp_;
};

TEST(SingleInstanceKey, IsTheTitleWithoutRegardToLetterCase) {
  EXPECT_EQ(single_instance::SocketPathFor("Hexley Wii Upgrade Utility"),
            single_instance::SocketPathFor("HEXLEY wii upgrade utility"));
  EXPECT_NE(single_instance::SocketPathFor(kEnglishTitle),
            single_instance::SocketPathFor(kJapaneseTitle));
}

using SingleInstanceSocket = PrivateFolders;

TEST_F(SingleInstanceSocket, WithoutADisplayTheSecondCopyFindsTheFirstAndEnds) {
  Copy first(Environment(runtime_, temp_, "en_US.UTF-8", ""));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(SocketOf(runtime_, kEnglishTitle)); }));
  Copy second(Environment(runtime_, temp_, "en_US.UTF-8", ""));
  EXPECT_TRUE(second.Ends());
  EXPECT_TRUE(first.Running());
  // A copy in another language has another title, so it does not see the first one.
  Copy japanese(Environment(runtime_, temp_, "ja_JP.UTF-8", ""));
  EXPECT_TRUE(WaitFor([&] { return fs::exists(SocketOf(runtime_, kJapaneseTitle)); }));
  EXPECT_TRUE(japanese.Running());
}

// Two copies started at the same moment, again and again: each time exactly one runs the
// wizard (and answers on the socket) while the other ends by itself. The copy that ran is then
// killed, so every later round also meets the socket file it left behind.
TEST_F(SingleInstanceSocket, TwoCopiesStartedTogetherGiveExactlyOneWizard) {
  const QProcessEnvironment environment = Environment(runtime_, temp_, "en_US.UTF-8", "");
  for (int round = 0; round < 20; ++round) {
    auto first = std::make_unique<Copy>(environment, /*wait=*/false);
    auto second = std::make_unique<Copy>(environment, /*wait=*/false);
    ASSERT_TRUE(first->Started() && second->Started()) << round;
    ASSERT_TRUE(WaitFor([&] { return first->Ended() || second->Ended(); })) << round;
    Copy& left = first->Ended() ? *second : *first;
    EXPECT_FALSE(left.Ended()) << "round " << round << ": no copy runs";
    // The copy left is the wizard: it listens and answers, so it stays the one copy.
    SocketOf(runtime_, kEnglishTitle);
    EXPECT_TRUE(single_instance::SignalListeningInstance(kEnglishTitle)) << round;
    EXPECT_FALSE(left.Ended()) << round;
  }
}

// Without a runtime folder of the user's own, and with the usual private name in the shared
// temporary folder made first by another user, two copies started together still meet at one
// lock: the one in the user's own state folder below the home folder, mode 0700. Only one runs.
TEST_F(SingleInstanceSocket, ASquattedTemporaryFolderDoesNotLetTwoCopiesRun) {
  // The temporary folder is shared, as /tmp is, and another user holds "pelmo-<uid>" in it.
  fs::permissions(temp_.path(), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  const fs::path squatted = temp_.path() / ("pelmo-" + std::to_string(geteuid()));
  ASSERT_TRUE(fs::create_directory(squatted));
  fs::permissions(squatted, fs::perms::all, fs::perm_options::replace);
  ASSERT_EQ(chown(squatted.c_str(), geteuid() + 4242, getegid() + 4242), 0);
  TempFolder home;
  fs::permissions(home.path(), fs::perms::owner_all, fs::perm_options::replace);
  TempFolder shared;
  fs::permissions(shared.path(), fs::perms::all, fs::perm_options::replace);
  struct Case {
    const char* what;
    std::function<void(QProcessEnvironment&)> runtime;
  };
  const std::vector<Case> cases = {
      {"no XDG_RUNTIME_DIR", [](QProcessEnvironment& e) { e.remove("XDG_RUNTIME_DIR"); }},
      {"an XDG_RUNTIME_DIR that others may enter",
       [&](QProcessEnvironment& e) {
         e.insert("XDG_RUNTIME_DIR", QString::fromStdString(shared.path().string()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment environment = Environment(runtime_, temp_, "en_US.UTF-8", "");
    c.runtime(environment);
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.remove("XDG_STATE_HOME");
    for (int round = 0; round < 3; ++round) {
      auto first = std::make_unique<Copy>(environment, /*wait=*/false);
      auto second = std::make_unique<Copy>(environment, /*wait=*/false);
      ASSERT_TRUE(first->Started() && second->Started()) << round;
      EXPECT_TRUE(WaitFor([&] { return first->Ended() || second->Ended(); }))
          << "round " << round << ": both copies run";
      EXPECT_FALSE(first->Ended() && second->Ended()) << "round " << round << ": no copy runs";
    }
    const fs::path folder = home.path() / ".local/state/pelmo-upgrader";
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    bool lockThere = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      lockThere = lockThere || entry.path().extension() == ".lock";
    }
    EXPECT_TRUE(lockThere);
    EXPECT_TRUE(fs::is_empty(squatted));
  }
}

class SingleInstanceX11 : public PrivateFolders {
 protected:
  void SetUp() override {
    PrivateFolders::SetUp();
    if (xvfb_.Name().empty()) GTEST_SKIP() << "Xvfb could not start";
  }
  x11_test::XvfbServer xvfb_;
};

TEST_F(SingleInstanceX11, SecondCopyRaisesTheFirstCopysWindowAndEnds) {
  Copy first(Environment(runtime_, temp_, "en_US.UTF-8", xvfb_.Name()));
  std::uint64_t window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = MappedWindowTitled(xvfb_.Name(), kEnglishTitle)); }));
  x11_test::FocusRoot(xvfb_.Name());
  // The second copy has another socket folder: only the window search can find the first.
  Copy second(Environment(otherRuntime_, temp_, "en_US.UTF-8", xvfb_.Name()));
  EXPECT_TRUE(second.Ends());
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(x11_windows::FocusedWindow(xvfb_.Name()), window);
}

// The dock matches the window to the launcher by its class, the desktop entry's id.
TEST_F(SingleInstanceX11, TheWindowsClassIsTheDesktopEntrysId) {
  ASSERT_TRUE(
      fs::exists(fs::path(PELMO_SOURCE_DIR) / "packaging/io.github.pelmo.upgrader.desktop"));
  Copy copy(Environment(runtime_, temp_, "en_US.UTF-8", xvfb_.Name()));
  std::uint64_t window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = MappedWindowTitled(xvfb_.Name(), kEnglishTitle)); }));
  EXPECT_EQ(x11_test::WindowClass(xvfb_.Name(), window), "pelmo-upgrader/io.github.pelmo.upgrader");
}

TEST_F(SingleInstanceX11, AnyMappedWindowWithTheTitleInAnyCaseEndsTheProgram) {
  x11_test::TitledWindow other(xvfb_.Name(), "HEXLEY WII UPGRADE UTILITY", /*mapped=*/true);
  x11_test::FocusRoot(xvfb_.Name());
  Copy copy(Environment(runtime_, temp_, "en_US.UTF-8", xvfb_.Name()));
  EXPECT_TRUE(copy.Ends());
  EXPECT_EQ(x11_windows::FocusedWindow(xvfb_.Name()), other.Id());
}

TEST_F(SingleInstanceX11, AHiddenWindowWithTheTitleDoesNotCount) {
  x11_test::TitledWindow hidden(xvfb_.Name(), "Hexley Wii Upgrade Utility", /*mapped=*/false);
  Copy copy(Environment(runtime_, temp_, "en_US.UTF-8", xvfb_.Name()));
  EXPECT_TRUE(WaitFor([&] { return MappedWindowTitled(xvfb_.Name(), kEnglishTitle) != 0; }));
  EXPECT_TRUE(copy.Running());
}

}  // namespace
