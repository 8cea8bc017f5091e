// An LD_PRELOAD recorder of the calls that change files below one folder, for
// tests/checks/power_cut.sh: each completed call that creates, writes, cuts, renames, removes,
// makes a folder, changes a mode or times, or flushes, one line in the order the calls
// completed, with the paths it touched (resolved through /proc/self/fd) and what it left (the
// bytes written, the mode and times the file has afterwards), so that any prefix or subset of
// the calls can be replayed onto a copy of the folder as it was before.
//
//   PELMO_RECORD_LOG=FILE PELMO_RECORD_UNDER=/real/path LD_PRELOAD=card_recorder.so program...
//
// Lines, fields separated by one space, paths as hexadecimal bytes:
//   open PATH FLAGS MODE        (an open that may create or cut: O_CREAT, O_TRUNC)
//   write PATH OFFSET HEXBYTES  (write and pwrite)
//   truncate PATH LENGTH
//   rename FROM TO FLAGS
//   unlink PATH | rmdir PATH
//   mkdir PATH MODE
//   chmod PATH MODE
//   times PATH ATIME_S ATIME_NS MTIME_S MTIME_NS
//   fsync PATH | fdatasync PATH | syncfs PATH
// A failed call changed nothing and is not written.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// Held only around the single write of a finished line, so two threads of this process cannot
// interleave their lines; lines are built outside it.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Stays -1 when either variable is missing, the folder is too long or the log cannot be opened;
// Below then refuses every path, so every wrapper forwards its call without recording.
static int logFd = -1;
// Compared byte for byte with paths read back from /proc/self/fd and getcwd, so it matches only as
// a resolved path without a trailing slash: with /a/ set, /a/b fails because the byte after the
// prefix is b.
static char under[PATH_MAX];
static size_t underLength;

// Filled once in Start; the recorder writes its log through realWrite and opens it through
// realSyscall, because calling write or syscall would enter this file's own wrappers.
static ssize_t (*realWrite)(int, const void*, size_t);
static long (*realSyscall)(long, ...);

// Finds the definition that comes after this library in the lookup order, which is the C library's
// when the library is preloaded; a missing name ends the process.
static void* Next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    static const char message[] = "card_recorder: a call cannot be found\n";
    (void)!write(2, message, sizeof message - 1);
    abort();
  }
  return found;
}

// A constructor, so it runs when the library is loaded; both pointers are set before anything else
// because the write and syscall wrappers always call through them.
__attribute__((constructor)) static void Start(void) {
  realWrite = (ssize_t(*)(int, const void*, size_t))Next("write");
  realSyscall = (long (*)(long, ...))Next("syscall");
  const char* log = getenv("PELMO_RECORD_LOG");
  const char* folder = getenv("PELMO_RECORD_UNDER");
  // Either variable missing, or a folder name that leaves no room for its terminating zero, leaves
  // logFd at -1 and recording off.
  if (log == NULL || folder == NULL || strlen(folder) >= sizeof under) return;
  strcpy(under, folder);
  underLength = strlen(under);
  // O_APPEND puts every line at the end of the file, even when several recorded processes share
  // one log; opening through the raw system call keeps the open wrappers from seeing it.
  logFd = (int)realSyscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                           0644);
}

// A line is built in a growing buffer and written in one call.
typedef struct {
  char* bytes;
  // length counts bytes in use and capacity bytes allocated; a zeroed Line has no buffer yet, and
  // the first Append allocates one.
  size_t length, capacity;
} Line;

// Doubles from 256 until the text fits with one byte to spare, then copies it without a
// terminating zero: with 250 bytes used and 10 to add, 261 exceeds 256 and capacity becomes 512.
// Running out of memory aborts the process.
static void Append(Line* line, const char* text, size_t length) {
  if (line->length + length + 1 > line->capacity) {
    size_t capacity = line->capacity ? line->capacity : 256;
    while (line->length + length + 1 > capacity) capacity *= 2;
    char* grown = realloc(line->bytes, capacity);
    if (grown == NULL) abort();
    line->bytes = grown;
    line->capacity = capacity;
  }
  memcpy(line->bytes + line->length, text, length);
  line->length += length;
}

// The space goes before every field but the first, so fields are separated by exactly one space.
static void Word(Line* line, const char* word) {
  if (line->length > 0) Append(line, " ", 1);
  Append(line, word, strlen(word));
}

// 32 bytes hold any long long in decimal, sign included.
static void Number(Line* line, long long value) {
  char text[32];
  snprintf(text, sizeof text, "%lld", value);
  Word(line, text);
}

// Each byte becomes two lowercase digits, high half first, so bytes 0a ff give 0aff and paths or
// data holding spaces or newlines remain one field; an empty range writes a dash, so the field is
// never missing.
static void Hex(Line* line, const void* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  if (line->length > 0) Append(line, " ", 1);
  if (length == 0) Append(line, "-", 1);
  const unsigned char* in = data;
  for (size_t i = 0; i < length; ++i) {
    const char pair[2] = {digits[in[i] >> 4], digits[in[i] & 15]};
    Append(line, pair, 2);
  }
}

// Adds the newline and writes the whole line with one call under the lock; a failed or short write
// is ignored. The buffer is freed, so the Line must not be used again.
static void Finish(Line* line) {
  Append(line, "\n", 1);
  pthread_mutex_lock(&lock);
  if (logFd >= 0) (void)!realWrite(logFd, line->bytes, line->length);
  pthread_mutex_unlock(&lock);
  free(line->bytes);
}

// True only while recording is on and path is the folder or lies inside it: with under /srv/box,
// /srv/box and /srv/box/a pass, /srv/boxes fails on the byte after the prefix.
static int Below(const char* path) {
  return logFd >= 0 && strncmp(path, under, underLength) == 0 &&
         (path[underLength] == '/' || path[underLength] == '\0');
}

// The path of an open descriptor, or false.
static int PathOfFd(int fd, char* path) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no terminating zero, so at most PATH_MAX - 1 bytes are read and the zero goes
  // after them; path must hold PATH_MAX bytes.
  const ssize_t n = readlink(link, path, PATH_MAX - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return 1;
}

// The path of `name` taken from the folder `dir` (a descriptor or AT_FDCWD), or false.
static int PathAt(int dir, const char* name, char* path) {
  char folder[PATH_MAX];
  // The base folder is empty for an absolute name, the working folder for AT_FDCWD, otherwise the
  // descriptor's target; when it cannot be found, the call is forwarded but not recorded.
  if (name[0] == '/') {
    folder[0] = '\0';
  } else if (dir == AT_FDCWD) {
    if (getcwd(folder, sizeof folder) == NULL) return 0;
  } else if (!PathOfFd(dir, folder)) {
    return 0;
  }
  int length;
  if (name[0] == '\0') {
    length = snprintf(path, PATH_MAX, "%s", folder);
  } else if (name[0] == '/') {
    length = snprintf(path, PATH_MAX, "%s", name);
  } else {
    // Joined with one slash and not normalized: folder /a and name b/../c give /a/b/../c, which
    // Below compares as plain text.
    length = snprintf(path, PATH_MAX, "%s/%s", folder, name);
  }
  // snprintf returns the length it needed, so PATH_MAX or more means the path was cut, and it is
  // refused.
  return length >= 0 && length < PATH_MAX;
}

static void LogPathCall(const char* what, const char* path) {
  Line line = {0};
  Word(&line, what);
  Hex(&line, path, strlen(path));
  Finish(&line);
}

// Only successful opens that can create or cut the file are recorded. The mode comes from fstat,
// so it is what the file has afterwards, after the umask, or its old mode if it already existed,
// not the mode argument.
static void LogOpen(int fd, int flags) {
  char path[PATH_MAX];
  struct stat st;
  if (fd < 0 || (flags & (O_CREAT | O_TRUNC)) == 0 || !PathOfFd(fd, path) || !Below(path) ||
      fstat(fd, &st) != 0) {
    return;
  }
  Line line = {0};
  Word(&line, "open");
  Hex(&line, path, strlen(path));
  Number(&line, flags);
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type.
  Number(&line, st.st_mode & 07777);
  Finish(&line);
}

// Only calls that wrote at least one byte, and only the bytes actually written: a short write of 3
// out of 10 bytes logs those 3 at the offset.
static void LogWrite(int fd, const void* data, ssize_t written, off_t offset) {
  char path[PATH_MAX];
  if (written <= 0 || !PathOfFd(fd, path) || !Below(path)) return;
  Line line = {0};
  Word(&line, "write");
  Hex(&line, path, strlen(path));
  Number(&line, offset);
  Hex(&line, data, (size_t)written);
  Finish(&line);
}

static void LogFdCall(const char* what, int fd) {
  char path[PATH_MAX];
  if (PathOfFd(fd, path) && Below(path)) LogPathCall(what, path);
}

// What a mode or time change left on the file.
static void LogState(const char* what, const char* path) {
  struct stat st;
  // lstat examines a symbolic link itself, not its target.
  if (!Below(path) || lstat(path, &st) != 0) return;
  Line line = {0};
  Word(&line, what);
  Hex(&line, path, strlen(path));
  // chmod records the resulting permission bits; any other name records access and modification
  // times to the nanosecond.
  if (strcmp(what, "chmod") == 0) {
    Number(&line, st.st_mode & 07777);
  } else {
    Number(&line, st.st_atim.tv_sec);
    Number(&line, st.st_atim.tv_nsec);
    Number(&line, st.st_mtim.tv_sec);
    Number(&line, st.st_mtim.tv_nsec);
  }
  Finish(&line);
}

static void LogFdState(const char* what, int fd) {
  char path[PATH_MAX];
  if (PathOfFd(fd, path)) LogState(what, path);
}

// Declares a pointer local to the wrapper and looks the name up on first use only; the expansion
// ends without a semicolon, so the use supplies it.
#define NEXT(name, type) \
  static __typeof__(type) real; \
  if (real == NULL) real = (type)Next(name)

// Opens. The mode argument is there only with O_CREAT or O_TMPFILE.
#define OPEN_MODE(flags, mode)                                         \
  mode_t mode = 0;                                                     \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {                             \
    va_list arguments;                                                 \
    va_start(arguments, flags);                                        \
    mode = (mode_t)va_arg(arguments, int);                             \
    va_end(arguments);                                                 \
  }

// Every wrapper saves errno right after the real call and restores it after logging, since
// readlink, fstat and the log write can change it; the caller sees the errno of its own call.
#define WRAP_OPEN(name)                                          \
  int name(const char* path, int flags, ...) {                   \
    OPEN_MODE(flags, mode);                                      \
    NEXT(#name, int (*)(const char*, int, mode_t));              \
    const int fd = real(path, flags, mode);                      \
    const int saved = errno;                                     \
    LogOpen(fd, flags);                                          \
    errno = saved;                                               \
    return fd;                                                   \
  }
// Both names are wrapped because a program may call either; the pairs below follow the same
// pattern.
WRAP_OPEN(open)
WRAP_OPEN(open64)

#define WRAP_OPENAT(name)                                             \
  int name(int dir, const char* path, int flags, ...) {               \
    OPEN_MODE(flags, mode);                                           \
    NEXT(#name, int (*)(int, const char*, int, mode_t));              \
    const int fd = real(dir, path, flags, mode);                      \
    const int saved = errno;                                          \
    LogOpen(fd, flags);                                               \
    errno = saved;                                                    \
    return fd;                                                        \
  }
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

#define WRAP_OPEN_2(name)                          \
  int name(const char* path, int flags) {          \
    NEXT(#name, int (*)(const char*, int));        \
    const int fd = real(path, flags);              \
    const int saved = errno;                       \
    LogOpen(fd, flags);                            \
    errno = saved;                                 \
    return fd;                                     \
  }
WRAP_OPEN_2(__open_2)
WRAP_OPEN_2(__open64_2)

#define WRAP_OPENAT_2(name)                                 \
  int name(int dir, const char* path, int flags) {          \
    NEXT(#name, int (*)(int, const char*, int));            \
    const int fd = real(dir, path, flags);                  \
    const int saved = errno;                                \
    LogOpen(fd, flags);                                     \
    errno = saved;                                          \
    return fd;                                              \
  }
WRAP_OPENAT_2(__openat_2)
WRAP_OPENAT_2(__openat64_2)

#define WRAP_CREAT(name)                             \
  int name(const char* path, mode_t mode) {          \
    NEXT(#name, int (*)(const char*, mode_t));       \
    const int fd = real(path, mode);                 \
    const int saved = errno;                         \
    LogOpen(fd, O_CREAT | O_TRUNC);                  \
    errno = saved;                                   \
    return fd;                                       \
  }
WRAP_CREAT(creat)
WRAP_CREAT(creat64)

// openat2 has no wrapper of the C library's: it comes through syscall().
long syscall(long number, ...) {
  // Takes six arguments as long, the most a Linux system call has, and forwards all six to the
  // real syscall.
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(arguments, long);
  va_end(arguments);
  const long result = realSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  const int saved = errno;
#ifdef SYS_openat2
  // For openat2 the third argument points to struct open_how, whose flags decide recording exactly
  // as for openat.
  if (number == SYS_openat2 && result >= 0) {
    const struct open_how* how = (const struct open_how*)a[2];
    LogOpen((int)result, (int)how->flags);
  }
#endif
  errno = saved;
  return result;
}

// The offset is read before the call, since write moves it; on a descriptor that cannot seek,
// lseek gives -1, and a pipe or terminal has no path under the folder anyway.
ssize_t write(int fd, const void* data, size_t size) {
  const off_t before = lseek(fd, 0, SEEK_CUR);
  const ssize_t written = realWrite(fd, data, size);
  const int saved = errno;
  LogWrite(fd, data, written, before);
  errno = saved;
  return written;
}

#define WRAP_PWRITE(name)                                                     \
  ssize_t name(int fd, const void* data, size_t size, off_t offset) {         \
    NEXT(#name, ssize_t (*)(int, const void*, size_t, off_t));                \
    const ssize_t written = real(fd, data, size, offset);                     \
    const int saved = errno;                                                  \
    LogWrite(fd, data, written, offset);                                      \
    errno = saved;                                                            \
    return written;                                                           \
  }
WRAP_PWRITE(pwrite)
WRAP_PWRITE(pwrite64)

#define WRAP_FTRUNCATE(name)                                  \
  int name(int fd, off_t length) {                            \
    NEXT(#name, int (*)(int, off_t));                         \
    const int result = real(fd, length);                      \
    const int saved = errno;                                  \
    char path[PATH_MAX];                                      \
    if (result == 0 && PathOfFd(fd, path) && Below(path)) {   \
      Line line = {0};                                        \
      Word(&line, "truncate");                                \
      Hex(&line, path, strlen(path));                         \
      Number(&line, length);                                  \
      Finish(&line);                                          \
    }                                                         \
    errno = saved;                                            \
    return result;                                            \
  }
WRAP_FTRUNCATE(ftruncate)
WRAP_FTRUNCATE(ftruncate64)

static void LogRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags,
                      char* fromPath, char* toPath) {
  // Recorded when either end lies under the folder, so a file moved in from outside or out to
  // elsewhere still appears with both paths.
  if (!Below(fromPath) && !Below(toPath)) return;
  (void)fromDir, (void)from, (void)toDir, (void)to;
  Line line = {0};
  Word(&line, "rename");
  Hex(&line, fromPath, strlen(fromPath));
  Hex(&line, toPath, strlen(toPath));
  // renameat2 flags such as RENAME_NOREPLACE; 0 for rename and renameat.
  Number(&line, flags);
  Finish(&line);
}

// The paths are resolved before the call: afterwards the old name is gone.
#define RENAME_BODY(call, fromDir, from, toDir, to, flags)                              \
  char fromPath[PATH_MAX], toPath[PATH_MAX];                                            \
  const int known = PathAt(fromDir, from, fromPath) && PathAt(toDir, to, toPath);       \
  const int result = call;                                                              \
  const int saved = errno;                                                              \
  if (result == 0 && known) LogRename(fromDir, from, toDir, to, flags, fromPath, toPath); \
  errno = saved;                                                                        \
  return result

// If either path cannot be resolved beforehand, the rename still happens but is not recorded.
int rename(const char* from, const char* to) {
  NEXT("rename", int (*)(const char*, const char*));
  RENAME_BODY(real(from, to), AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  NEXT("renameat", int (*)(int, const char*, int, const char*));
  RENAME_BODY(real(fromDir, from, toDir, to), fromDir, from, toDir, to, 0);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  NEXT("renameat2", int (*)(int, const char*, int, const char*, unsigned));
  RENAME_BODY(real(fromDir, from, toDir, to, flags), fromDir, from, toDir, to, flags);
}

// Resolved before the call, like renames, because afterwards the name is gone; folder selects the
// line's name, so unlinkat with AT_REMOVEDIR is logged as rmdir.
#define REMOVE_BODY(call, dir, name, folder)                            \
  char path[PATH_MAX];                                                  \
  const int known = PathAt(dir, name, path);                            \
  const int result = call;                                              \
  const int saved = errno;                                              \
  if (result == 0 && known && Below(path)) LogPathCall((folder) ? "rmdir" : "unlink", path); \
  errno = saved;                                                        \
  return result

int unlinkat(int dir, const char* name, int flags) {
  NEXT("unlinkat", int (*)(int, const char*, int));
  REMOVE_BODY(real(dir, name, flags), dir, name, (flags & AT_REMOVEDIR) != 0);
}

int unlink(const char* name) {
  NEXT("unlink", int (*)(const char*));
  REMOVE_BODY(real(name), AT_FDCWD, name, 0);
}

int rmdir(const char* name) {
  NEXT("rmdir", int (*)(const char*));
  REMOVE_BODY(real(name), AT_FDCWD, name, 1);
}

// The mode is read back after creation, so it carries the umask's effect, not the mode argument.
static void LogMkdir(int result, int dir, const char* name) {
  char path[PATH_MAX];
  struct stat st;
  if (result != 0 || !PathAt(dir, name, path) || !Below(path) || lstat(path, &st) != 0) return;
  Line line = {0};
  Word(&line, "mkdir");
  Hex(&line, path, strlen(path));
  Number(&line, st.st_mode & 07777);
  Finish(&line);
}

int mkdirat(int dir, const char* name, mode_t mode) {
  NEXT("mkdirat", int (*)(int, const char*, mode_t));
  const int result = real(dir, name, mode);
  const int saved = errno;
  LogMkdir(result, dir, name);
  errno = saved;
  return result;
}

int mkdir(const char* name, mode_t mode) {
  NEXT("mkdir", int (*)(const char*, mode_t));
  const int result = real(name, mode);
  const int saved = errno;
  LogMkdir(result, AT_FDCWD, name);
  errno = saved;
  return result;
}

int fchmod(int fd, mode_t mode) {
  NEXT("fchmod", int (*)(int, mode_t));
  const int result = real(fd, mode);
  const int saved = errno;
  if (result == 0) LogFdState("chmod", fd);
  errno = saved;
  return result;
}

int fchmodat(int dir, const char* name, mode_t mode, int flags) {
  NEXT("fchmodat", int (*)(int, const char*, mode_t, int));
  const int result = real(dir, name, mode, flags);
  const int saved = errno;
  char path[PATH_MAX];
  if (result == 0 && PathAt(dir, name, path)) LogState("chmod", path);
  errno = saved;
  return result;
}

// Goes through this file's fchmodat, so it is recorded there, resolved against the working folder.
int chmod(const char* name, mode_t mode) {
  return fchmodat(AT_FDCWD, name, mode, 0);
}

// times may hold UTIME_NOW or UTIME_OMIT; reading the file back records the plain times actually
// set.
int futimens(int fd, const struct timespec times[2]) {
  NEXT("futimens", int (*)(int, const struct timespec[2]));
  const int result = real(fd, times);
  const int saved = errno;
  if (result == 0) LogFdState("times", fd);
  errno = saved;
  return result;
}

// The C library declares the name non-null, but the system call takes none for the folder itself.
#pragma GCC diagnostic ignored "-Wnonnull-compare"
int utimensat(int dir, const char* name, const struct timespec times[2], int flags) {
  NEXT("utimensat", int (*)(int, const char*, const struct timespec[2], int));
  const int result = real(dir, name, times, flags);
  const int saved = errno;
  char path[PATH_MAX];
  if (result == 0) {
    // A null name changes dir itself, so the path is found through that descriptor.
    if (name == NULL) {
      LogFdState("times", dir);
    } else if (PathAt(dir, name, path)) {
      LogState("times", path);
    }
  }
  errno = saved;
  return result;
}

// The call's own name heads the line, keeping the three flushes apart; syncfs logs the path of the
// descriptor it was given.
#define WRAP_FLUSH(name)                      \
  int name(int fd) {                          \
    NEXT(#name, int (*)(int));                \
    const int result = real(fd);              \
    const int saved = errno;                  \
    if (result == 0) LogFdCall(#name, fd);    \
    errno = saved;                            \
    return result;                            \
  }
WRAP_FLUSH(fsync)
WRAP_FLUSH(fdatasync)
WRAP_FLUSH(syncfs)
