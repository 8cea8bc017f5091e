#include "platform/sleep_guard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A process of the test's own, ended when the object goes; its stdout read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The next line of its output, or "" when none comes within `waitMs`.
  std::string ReadLine(int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return "";
      char piece[256];
      const ssize_t got = read(out_, piece, sizeof piece);
      if (got <= 0) return "";
      buffered_.append(piece, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// What a guard made in a process of its own did: a guard that waits for ever fails the test instead
// of holding it.
struct GuardRun {
  bool ended = false;  // within the test's patience
  bool held = false;
  std::chrono::milliseconds took{0};
  std::string log;  // the child's stderr, where the log's lines go
};

GuardRun RunGuard(std::chrono::milliseconds patience) {
  GuardRun run;
  int err[2];
  if (pipe(err) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    const platform::SleepGuard guard;
    _exit(guard.IsHeld() ? 1 : 0);
  }
  close(err[1]);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        start + patience - std::chrono::steady_clock::now());
    pollfd ready{err[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
    char piece[512];
    const ssize_t got = read(err[0], piece, sizeof piece);
    if (got <= 0) {
      run.ended = true;
      break;
    }
    run.log.append(piece, static_cast<std::size_t>(got));
  }
  close(err[0]);
  if (!run.ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  run.held = run.ended && WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return run;
}

// A private message bus of the test's own, reached through DBUS_SYSTEM_BUS_ADDRESS as the system
// bus would be.
class SleepGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is missing";
    char pattern[] = "/tmp/pelmo-bus-XXXXXX";
    folder_ = mkdtemp(pattern);
    socket_ = folder_ / "bus";
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
           "</policy></busconfig>\n";
    address_ = "unix:path=" + socket_.string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    bus_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Starts the bus and waits until it listens.
  void StartBus() {
    bus_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (folder_ / "bus.conf").string()});
    ASSERT_TRUE(bus_->Started());
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(socket_));
  }

  fs::path folder_;
  fs::path socket_;
  std::string address_;
  std::unique_ptr<Child> bus_;
};

// logind answers: the lock is taken for sleep and idle, in blocking mode, held while the guard
// lives and released when it ends.
TEST_F(SleepGuardTest, TakesTheLockFromLogindAndReleasesItAtTheEnd) {
  StartBus();
  Child logind({PELMO_FAKE_LOGIND, address_});
  ASSERT_EQ(logind.ReadLine(5000), "ready");
  {
    platform::SleepGuard guard;
    EXPECT_TRUE(guard.IsHeld());
    EXPECT_EQ(logind.ReadLine(5000), "inhibit sleep:idle Pelmo Upgrader block");
    EXPECT_EQ(logind.ReadLine(300), "") << "released while the guard still lives";
  }
  EXPECT_EQ(logind.ReadLine(5000), "released");
}

// Without logind, or without any bus, there is no lock, and nothing else happens: the guard ends
// quietly, at once, and the test process lives on.
TEST_F(SleepGuardTest, WithoutLogindOrWithoutABusThereIsNoLock) {
  {
    platform::SleepGuard noBus;
    EXPECT_FALSE(noBus.IsHeld());
  }
  StartBus();
  {
    platform::SleepGuard noLogind;
    EXPECT_FALSE(noLogind.IsHeld());
  }
}

// A bus that takes the connection and then never answers (a socket nobody reads, a listener whose
// queue is full, a bus daemon that has stopped) means no lock, one log line and no wait beyond the
// guard's bound of a few seconds.
TEST_F(SleepGuardTest, ABusThatDoesNotAnswerMeansNoLockWithinTheBound) {
  struct Case {
    const char* name;
    std::function<void()> makeBus;
  };
  std::vector<int> sockets;
  const auto listener = [&](int backlog) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, socket_.c_str(), sizeof where.sun_path - 1);
    fs::remove(socket_);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(fd, backlog), 0);
    sockets.push_back(fd);
  };
  const std::vector<Case> cases = {
      {"a socket that takes connections and never reads them", [&] { listener(16); }},
      {"a listener whose queue is full",
       [&] {
         listener(0);
         sockaddr_un where{};
         where.sun_family = AF_UNIX;
         std::strncpy(where.sun_path, socket_.c_str(), sizeof where.sun_path - 1);
         for (int i = 0; i < 8; ++i) {
           const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
           sockets.push_back(fd);
           if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) break;
         }
       }},
      {"a bus daemon that has stopped",
       [&] {
         StartBus();
         ASSERT_EQ(kill(bus_->Pid(), SIGSTOP), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.makeBus();
    const GuardRun run = RunGuard(std::chrono::seconds(20));
    EXPECT_TRUE(run.ended) << "the guard still waits after " << run.took.count() << " ms";
    EXPECT_FALSE(run.held);
    EXPECT_LT(run.took, std::chrono::seconds(5));
    EXPECT_NE(run.log.find("no logind inhibitor lock"), std::string::npos) << run.log;
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'), 1) << run.log;
    if (bus_) kill(bus_->Pid(), SIGCONT);
    bus_.reset();
    for (const int fd : sockets) close(fd);
    sockets.clear();
    fs::remove(socket_);  // a socket's name outlives its listener
  }
}

}  // namespace
