#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {
namespace {

constexpr int kKeptRuns = 5;                       // this run and the four before it
constexpr std::size_t kMaxKeptBytes = 256 * 1024;  // of the earlier runs, at most
constexpr std::string_view kRunMark = "=== run ";

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

// The log file this process has started its run in (empty: none yet).
std::string& StartedPath() {
  static std::string path;
  return path;
}

std::string Timestamp(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

bool MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos && at < path.size();
       at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The last runs of an earlier log, so that with this run kKeptRuns remain.
std::string EarlierRunsToKeep(std::string_view text) {
  if (text.size() > kMaxKeptBytes) {
    text.remove_prefix(text.size() - kMaxKeptBytes);
    const std::size_t mark = text.find(std::string("\n") + std::string(kRunMark));
    text = mark == std::string_view::npos ? std::string_view{} : text.substr(mark + 1);
  }
  int runs = 0;
  for (std::size_t at = text.size(); at > 0;) {
    const std::size_t mark = text.rfind(kRunMark, at - 1);
    if (mark == std::string_view::npos) break;
    if (mark == 0 || text[mark - 1] == '\n') {
      if (++runs == kKeptRuns - 1) return std::string(text.substr(mark));
    }
    if (mark == 0) break;
    at = mark;
  }
  return std::string(text);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Starts this run in the file: the earlier runs kept are written afresh, then the run's line.
void StartRun(const std::string& path) {
  const std::string kept = EarlierRunsToKeep(ReadAll(path));
  const std::string temporary = path + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string header = std::string(kRunMark) + Timestamp("%Y-%m-%d %H:%M:%S") + " pid " +
                             std::to_string(getpid()) + "\n";
  const bool written = WriteAll(fd, kept) && WriteAll(fd, header);
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

void AppendToFile(const std::string& path, std::string_view line) {
  if (StartedPath() != path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || !MakeFolders(path.substr(0, slash))) return;
    StartRun(path);
    StartedPath() = path;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  WriteAll(fd, Timestamp("%H:%M:%S ") + std::string(line) + "\n");
  close(fd);
}

}  // namespace

std::string LogFilePath() {
  if (isatty(STDERR_FILENO) == 1) return {};
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/pelmo-upgrader/log";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/pelmo-upgrader/log";
  }
  return {};
}

void LogCause(std::string_view line) {
  // One line stays one line, whatever the cause's text holds.
  std::string text(line);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const int savedErrno = errno;
  std::lock_guard lock(LogMutex());
  const std::string out = "pelmo-upgrader: " + text + "\n";
  WriteAll(STDERR_FILENO, out);
  const std::string path = LogFilePath();
  if (!path.empty()) AppendToFile(path, text);
  errno = savedErrno;
}

}  // namespace platform
