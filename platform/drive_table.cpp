/*
 * Keeps a process-wide map from upper-case drive letter to DriveEntry under one mutex, and maps
 * system paths to host paths through it. MapPath finds the letter's entry and refuses it when the
 * mount point no longer shows the bound volume. It then joins the rest of the path onto the mount
 * point with JoinHostPath, which folds separator runs into a single '/'. PathBelowDrive and
 * IsDriveRoot parse paths without consulting the table. A separately locked system root defaults
 * to "/".
 */
#include "platform/drive_table.h"

#include <map>
#include <mutex>

#include "platform/drives.h"
#include "platform/text.h"

namespace platform {
namespace {

std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<char, DriveEntry>& TableEntries() {
  static std::map<char, DriveEntry> entries;
  return entries;
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Joins the rest of a path to a base, turning every run of separators into one '/'.
std::string JoinHostPath(std::string base, std::u16string_view rest) {
  std::u16string normalised;
  normalised.reserve(rest.size());
  for (const char16_t c : rest) {
    if (IsSeparator(c)) {
      // A run such as "\/\" becomes one '/'; a leading one is kept, so rooted paths stay rooted.
      if (normalised.empty() || normalised.back() != u'/') normalised.push_back(u'/');
    } else {
      normalised.push_back(c);
    }
  }
  std::string tail = Utf16ToUtf8(normalised);
  // Nothing left to join: "E:" onto "/mnt/e" gives "/mnt/e", and with no base the answer is "/".
  if (tail.empty()) return base.empty() ? std::string("/") : base;
  // Exactly one '/' lands between base and tail: "/mnt/e/" with "/a" drops the tail's, and
  // "/mnt/e" with "a" gains one.
  if (!base.empty() && base.back() == '/' && tail.front() == '/') tail.erase(0, 1);
  if (!base.empty() && base.back() != '/' && tail.front() != '/') base.push_back('/');
  return base + tail;
}

std::mutex& RootMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& RootValue() {
  static std::string root = "/";
  return root;
}

}  // namespace

char UpperLetter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - u'a' + 'A');
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c);
  return 0;
}

char DriveLetterOf(std::u16string_view driveName) {
  // Only two or three characters pass: "e:", "E:\" and "E:/" give 'E', while "E:x" and "E:\x" give
  // 0.
  if (driveName.size() < 2 || driveName.size() > 3 || driveName[1] != u':') return 0;
  if (driveName.size() == 3 && !IsSeparator(driveName[2])) return 0;
  return UpperLetter(driveName[0]);
}

char VolumeDeviceLetter(std::u16string_view devicePath) {
  constexpr std::u16string_view kPrefix = u"\\\\.\\";
  if (devicePath.size() != kPrefix.size() + 2 || !devicePath.starts_with(kPrefix) ||
      devicePath.back() != u':') {
    return 0;
  }
  return UpperLetter(devicePath[kPrefix.size()]);
}

// Kept on both hosts; only the Linux scan reads below it (Windows names its drives itself).
void SetSystemRoot(std::string root) {
  std::lock_guard lock(RootMutex());
  // An empty root falls back to "/", so SystemRoot never answers an empty string.
  RootValue() = root.empty() ? std::string("/") : std::move(root);
}

std::string SystemRoot() {
  std::lock_guard lock(RootMutex());
  return RootValue();
}

DriveTable& DriveTable::Instance() {
  static DriveTable table;
  return table;
}

void DriveTable::Set(const DriveEntry& entry) {
  DriveEntry bound = entry;
  // Binds the volume outside the lock, so reading the mount point does not hold up other table
  // users.
  if (!bound.volumeRoot) bound.volumeRoot = ReadVolumeRoot(bound);
  std::lock_guard lock(TableMutex());
  TableEntries()[entry.letter] = bound;
}

void DriveTable::Remove(char letter) {
  std::lock_guard lock(TableMutex());
  TableEntries().erase(letter);
}

void DriveTable::Clear() {
  std::lock_guard lock(TableMutex());
  TableEntries().clear();
}

void DriveTable::Replace(const std::vector<DriveEntry>& entries) {
  std::map<char, DriveEntry> replacement;
  // A later entry with a letter already seen replaces it; unlike Set, no volumeRoot is read here,
  // so unbound entries stay unbound.
  for (const auto& entry : entries) replacement[entry.letter] = entry;
  std::lock_guard lock(TableMutex());
  // The old entries move into replacement and are freed after the lock is released, since the
  // guard, declared later, is destroyed first.
  TableEntries().swap(replacement);
}

std::optional<DriveEntry> DriveTable::Find(char letter) const {
  std::lock_guard lock(TableMutex());
  const auto it = TableEntries().find(letter);
  if (it == TableEntries().end()) return std::nullopt;
  return it->second;
}

std::vector<DriveEntry> DriveTable::Entries() const {
  std::lock_guard lock(TableMutex());
  std::vector<DriveEntry> all;
  for (const auto& [letter, entry] : TableEntries()) all.push_back(entry);
  return all;
}

std::optional<std::string> MapPath(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  if (path.size() >= 2 && path[1] == u':') {
    const char letter = UpperLetter(path[0]);
    // A non-letter before the colon, as in "1:\x", is no valid path.
    if (letter == 0) return std::nullopt;
    const auto drive = DriveTable::Instance().Find(letter);
    if (!drive) return std::nullopt;
    std::string root = drive->mountPoint.empty() ? std::string("/") : drive->mountPoint;
    // The letter stands for its volume, not for the folder: with the card gone or swapped the
    // path leads nowhere, as on a system whose drive is empty.
    if (drive->volumeRoot && ReadVolumeRoot(*drive) != drive->volumeRoot) return std::nullopt;
    return JoinHostPath(root, path.substr(2));
  }
  return JoinHostPath("", path);
}

std::optional<std::string> PathBelowDrive(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':' || UpperLetter(path[0]) == 0 ||
      path.find(u'\0') != std::u16string_view::npos) {
    return std::nullopt;
  }
  // The separators at both ends are stripped next, so "E:\a\" gives "a", and "E:" or "E:\" gives
  // ".".
  std::string relative = JoinHostPath("", path.substr(2));
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  if (relative.empty()) return std::string(".");
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    // Only a whole ".." component is refused; "..a" passes, and "." components are kept as they
    // are.
    if (std::string_view(relative).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return relative;
}

bool IsDriveRoot(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':' || UpperLetter(path[0]) == 0) return false;
  // '.' counts as another character, so "E:\." is not taken as the root.
  for (const char16_t c : path.substr(2)) {
    if (!IsSeparator(c)) return false;
  }
  return true;
}

}  // namespace platform
