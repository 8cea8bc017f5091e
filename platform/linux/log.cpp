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

#include "platform/log_format.h"

namespace platform {
namespace {

namespace format = logformat;

constexpr const char* kLogName = "log";
constexpr const char* kNewLogName = "log.new";

// The log file this process has started its run in: its path, the descriptor the run's lines
// are appended to (-1: the file cannot be used, the lines go to stderr only) and what the run
// may still write.
struct RunFile {
  std::string path;
  int fd = -1;
  format::RunBudget budget;
};

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Timestamp(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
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

void Notice(const std::string& text) {
  WriteAll(STDERR_FILENO, "pelmo-upgrader: " + format::EscapeControls(text) + "\n");
}

// The folders above the log's own, made private where they are new.
bool MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos && at < path.size();
       at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // The loop stops short of the last folder (".local/state" of a fresh account, say).
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The log's folder, opened for the run; -1 when it is not the user's own (a link, or made by
// another user in a state folder that others can write to), said on stderr.
int OpenLogFolder(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos || !MakeFolders(folder.substr(0, slash))) return -1;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int dir =
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      Notice("the log folder " + folder + " is a link or no folder; the lines go to stderr only");
    }
    return -1;
  }
  struct stat facts {};
  if (fstat(dir, &facts) != 0) {
    close(dir);
    return -1;
  }
  if (facts.st_uid != geteuid()) {
    Notice("the log folder " + folder + " belongs to another user (uid " +
           std::to_string(facts.st_uid) + "); the lines go to stderr only");
    close(dir);
    return -1;
  }
  // The user's own folder, made by hand or by an older version: private from now on.
  if ((facts.st_mode & 07777) != 0700) fchmod(dir, 0700);
  return dir;
}

// The end of the earlier log that can hold the runs to keep, read without reading the rest of
// it. Only a regular file of the user's own with no other name counts: a FIFO, a device, a link
// or another user's file at the name is not read (opening it neither blocks nor follows it) and
// is replaced by this run's file.
std::string EarlierRuns(int dir) {
  const int fd = openat(dir, kLogName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat facts {};
  std::string end;
  if (fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == geteuid() &&
      facts.st_nlink == 1) {
    const auto size = static_cast<std::size_t>(facts.st_size);
    const std::size_t from = size > format::kMaxKeptBytes ? size - format::kMaxKeptBytes : 0;
    end.resize(size - from);
    std::size_t got = 0;
    while (got < end.size()) {
      const ssize_t n =
          pread(fd, end.data() + got, end.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    end.resize(got);
    end = std::string(format::EarlierRunsToKeep(end, from == 0));
  }
  close(fd);
  return end;
}

// Starts this run in the log at `path`: the earlier runs kept are written into a fresh file,
// then the run's line, and the fresh file takes the log's name. Answers the descriptor the run's
// lines go to, or -1.
int StartRun(const std::string& path, format::RunBudget& budget) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return -1;
  const int dir = OpenLogFolder(path.substr(0, slash));
  if (dir < 0) return -1;
  const std::string kept = EarlierRuns(dir);
  // Whatever a run that ended early left at the fresh file's name goes; the file is made anew,
  // so that no FIFO, link or other file there is ever opened.
  unlinkat(dir, kNewLogName, 0);
  int fd =
      openat(dir, kNewLogName,
             O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string header = budget.Admit(
        format::RunLine(Timestamp("%Y-%m-%d %H:%M:%S"), static_cast<unsigned long>(getpid())));
    if (!WriteAll(fd, kept) || !WriteAll(fd, header) ||
        renameat(dir, kNewLogName, dir, kLogName) != 0) {
      unlinkat(dir, kNewLogName, 0);
      close(fd);
      fd = -1;
    }
  }
  close(dir);
  return fd;
}

void AppendToFile(const std::string& path, std::string_view text) {
  // The caller holds the log's lock, which guards the run too.
  static RunFile run;
  if (run.path != path) {
    if (run.fd >= 0) close(run.fd);
    run = RunFile{};
    run.path = path;
    run.fd = StartRun(path, run.budget);
  }
  if (run.fd < 0) return;
  WriteAll(run.fd, run.budget.Admit(format::TimedLine(Timestamp("%H:%M:%S"), text)));
}

}  // namespace

std::string StateFolderPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/pelmo-upgrader";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/pelmo-upgrader";
  return {};
}

std::string LogFilePath() {
  if (isatty(STDERR_FILENO) == 1) return {};
  const std::string folder = StateFolderPath();
  return folder.empty() ? std::string() : folder + "/log";
}

std::string OwnStateFolder() {
  const std::string folder = StateFolderPath();
  if (folder.empty()) return {};
  const int dir = OpenLogFolder(folder);
  if (dir < 0) return {};
  close(dir);
  return folder;
}

void LogCause(std::string_view line) {
  const int savedErrno = errno;
  try {
    // One line stays one line, and a terminal shows it as text, whatever the cause holds.
    const std::string text = format::EscapeControls(line);
    std::lock_guard lock(LogMutex());
    WriteAll(STDERR_FILENO, "pelmo-upgrader: " + text + "\n");
    const std::string path = LogFilePath();
    if (!path.empty()) AppendToFile(path, text);
  } catch (...) {
    // The log never fails its caller.
  }
  errno = savedErrno;
}

}  // namespace platform
