#include "upgrade/package_install.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/core/wnd.h"
#include "labels/labels.h"
#include "platform/files.h"
#include "platform/held_volume.h"
#include "platform/log.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

namespace {

using zip::ZipResult;

// The cause of a failed entry: its name, what went wrong, and the system's cause when the call
// that failed gave one. When the card is full, the room left on it against the entry's size.
void LogEntryFailure(const std::u16string& root, const zip::ZipEntryInfo& info, ZipResult result,
                     const platform::SystemError& error) {
  std::string cause = "installing " + platform::Utf16ToUtf8(info.name) + " onto " +
                      platform::Utf16ToUtf8(root) + ": " + zip::ZipResultName(result);
  if (error.IsSet()) cause += ": " + error.text;
  if (platform::IsNoSpace(error)) {
    std::uint64_t free = 0;
    std::uint64_t block = 0;
    if (platform::GetFreeSpace(root, &free, &block)) {
      // A file system that reports no size (FAT32 through FUSE) counts as room without limit.
      const std::string room = free == UINT64_MAX ? std::string("the card tells no free space")
                                                  : std::to_string(free) + " bytes free";
      cause += "; " + room + ", the entry needs " + std::to_string(info.uncompressedSize);
    }
  }
  platform::LogCause(cause);
}

void LogFailure(std::string_view what, const std::u16string& path,
                const platform::SystemError& error) {
  platform::LogCause(std::string(what) + " " + platform::Utf16ToUtf8(path) + ": " +
                     (error.IsSet() ? error.text : std::string("failed")));
}

// Deletes a file or removes an empty folder of the older layout from `folder`; one that is not
// there, or whose folder is not there, is no failure, and neither is a folder that still holds
// something of the user's. `path` names it in the log.
void RemoveLegacyEntry(const platform::Folder& folder,
                       bool (platform::Folder::*remove)(std::u16string_view, platform::SystemError*)
                           const,
                       std::u16string_view name, const std::u16string& path) {
  if (!folder.IsOpen()) return;
  platform::SystemError cause;
  if (!(folder.*remove)(name, &cause) && !platform::IsNotFound(cause) &&
      !platform::IsNotEmpty(cause)) {
    LogFailure("removing", path, cause);
  }
}

// The folder `name` of the older layout inside `folder`, opened inside it; closed when it cannot
// be. One that is not there is no failure; one that cannot be entered for another cause (a
// link, a file of that name, another volume mounted there) is logged, and nothing beyond it is
// touched. `path` names `folder` and becomes the child's name.
platform::Folder OpenLegacyFolder(const platform::Folder& folder, std::u16string_view name,
                                  std::u16string* path) {
  *path += u"\\";
  *path += name;
  if (!folder.IsOpen()) return {};
  platform::SystemError cause;
  platform::Folder child = folder.OpenChild(name, &cause);
  if (!child.IsOpen() && !platform::IsNotFound(cause)) {
    platform::LogCause("removing the older layout: " + platform::Utf16ToUtf8(*path) + ": " +
                       cause.text);
  }
  return child;
}

void ShowFailure(std::u16string_view textKey) {
  MessageBoxW(AfxGetMainWnd(), GetLabel(textKey), GetLabel(u"[TITLE]"), MB_OK);
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// True for the package's copy of the card manifest: what the card's file system would take for
// "zulp.xml" at the package root. FAT tells no cases apart, and Windows drops trailing dots and
// spaces, so "ZULP.XML" and "zulp.xml." count too; the extraction refuses the latter (a name the
// card would change), and so it fails last, after everything else is on the card.
bool IsCardManifest(std::u16string_view name) {
  for (;;) {
    if (!name.empty() && (name[0] == u'/' || name[0] == u'\\')) {
      name.remove_prefix(1);
    } else if (name.size() >= 2 && name[0] == u'.' && (name[1] == u'/' || name[1] == u'\\')) {
      name.remove_prefix(2);
    } else {
      break;
    }
  }
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  constexpr std::u16string_view kManifest = u"zulp.xml";
  if (name.size() != kManifest.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiLower(name[i]) != kManifest[i]) return false;
  }
  return true;
}

struct DeferredEntry {
  std::int32_t index;
  std::u16string name;
};

// An entry on the card, as the run left it, for the read-back.
struct PlacedEntry {
  std::int32_t index;
  std::u16string name;
  bool foundEqual;  // compared with the card before the run wrote anything, and left as it was
};

// How the run's reads reached the card, said once in the log where the card could hide what it
// holds: reads through the system's cache, and a driver in user space with a cache of its own.
class ReadPathNote {
 public:
  void Add(platform::CardReadPath path, bool userSpaceDriver) {
    throughCache_ = throughCache_ || path == platform::CardReadPath::Cache;
    userSpaceDriver_ = userSpaceDriver_ || userSpaceDriver;
  }
  void Log(const std::u16string& root) const {
    const std::string onto = "checking what " + platform::Utf16ToUtf8(root) + " holds: ";
    if (throughCache_) {
      platform::LogCause(onto +
                         "read through the system's cache, which this file system cannot bypass; "
                         "a card that keeps other data than it was given may go unnoticed");
    }
    if (userSpaceDriver_) {
      platform::LogCause(onto +
                         "its file system is served by a driver in user space (FUSE), which may "
                         "read through a cache of its own");
    }
  }

 private:
  bool throughCache_ = false;
  bool userSpaceDriver_ = false;
};

// The cause of a file that the card does not give back as it was written, in one line of one
// form: "the card returned other data than it was given: E:\x differs from byte N on; ...".
void LogCardMismatch(const std::u16string& root, const zip::ZipEntryInfo& info,
                     const zip::CardComparison& found) {
  std::string line =
      "the card returned other data than it was given: " + platform::Utf16ToUtf8(root) +
      platform::Utf16ToUtf8(info.name);
  switch (found.match) {
    case zip::CardMatch::Differs:
      if (found.offset == zip::CardComparison::kUnsteady) {
        line += " read back differently each time";
      } else {
        line += " differs from byte " + std::to_string(found.offset) + " on";
      }
      if (found.cardSize >= 0 &&
          found.cardSize != static_cast<std::int64_t>(info.uncompressedSize)) {
        line += " (the card holds " + std::to_string(found.cardSize) + " bytes of the " +
                std::to_string(info.uncompressedSize) + " written)";
      }
      break;
    case zip::CardMatch::Missing:
      line += " is missing" + (found.cause.IsSet() ? ": " + found.cause.text : std::string());
      break;
    case zip::CardMatch::Unreadable:
      line += " cannot be read back: " +
              (found.cause.IsSet() ? found.cause.text : std::string("the read failed"));
      break;
    case zip::CardMatch::Same:
      break;
  }
  platform::LogCause(line + "; the card may be failing or counterfeit");
}

// Reads an entry back from the card and compares it with the package; false, with the cause in
// the log, when the card does not hold what it was given.
bool ReadBack(zip::ZipArchive& archive, std::int32_t index, std::u16string_view name,
              const std::u16string& root, ReadPathNote& note) {
  zip::ZipEntryInfo info;
  zip::CardComparison found;
  const ZipResult checked = archive.CheckOnCard(index, name, &found);
  archive.GetEntryInfo(index, &info);
  if (checked != ZipResult::Success) {
    LogEntryFailure(root, info, checked, {});
    return false;
  }
  note.Add(found.readPath, found.userSpaceDriver);
  if (found.match == zip::CardMatch::Same) return true;
  LogCardMismatch(root, info, found);
  return false;
}

// Removes a manifest written at the card's root (`name` as IsCardManifest takes it) and flushes
// the removal to the card; `root` names the card's root in the log.
void RemoveManifest(const platform::HeldVolume& card, const std::u16string& root,
                    std::u16string_view name) {
  const std::size_t split = name.find_last_of(u"\\/");
  const std::u16string_view file =
      split == std::u16string_view::npos ? name : name.substr(split + 1);
  platform::SystemError cause;
  if (!card.Root().DeleteFile(file, &cause) || !card.Flush(&cause)) {
    LogFailure("removing the manifest from", root, cause);
  }
}

// Installs the entries in central-directory order, then clears the older layout away, reads
// every file of the package back from the card, and writes the card manifest last and reads it
// back too; one step per entry. The step of the last entry (the manifest's, or the last entry's
// where there is none) falls only once the card has given everything back, so the bar stands one
// short of full while the card is read. False at the first entry that cannot be described,
// extracted or flushed to the card, and when the card returns other data than it was given.
// `root` names the card's root in the log.
bool InstallEntries(zip::ZipArchive& archive, std::int32_t count, const std::u16string& root,
                    const platform::HeldVolume& card, CWnd& progressBar) {
  std::vector<DeferredEntry> manifests;
  std::vector<PlacedEntry> placed;
  ReadPathNote note;
  // Whether the run has written anything to the card before the read-back. Until it has, a file
  // found equal has been read from the card after every write of the run, which is all the
  // read-back would do again; once it has, a write may have reached the card only at the flush,
  // after that comparison (a counterfeit card then wraps it onto earlier files), so every file is
  // read back.
  bool changedCard = false;
  zip::ZipEntryInfo info;
  for (std::int32_t index = 0; index < count; ++index) {
    if (const ZipResult described = archive.GetEntryInfo(index, &info);
        described != ZipResult::Success) {
      LogEntryFailure(root, info, described, {});
      return false;
    }
    if (IsCardManifest(info.name)) {
      manifests.push_back({index, info.name});
      continue;
    }
    platform::SystemError cause;
    zip::Extraction done;
    if (const ZipResult extracted =
            archive.ExtractEntry(index, info.name, zip::NewFile::InPlace, &cause, &done);
        extracted != ZipResult::Success) {
      LogEntryFailure(root, info, extracted, cause);
      return false;
    }
    if (done.compared) note.Add(done.readPath, done.userSpaceDriver);
    changedCard = changedCard || done.written || done.stampSet;
    placed.push_back({index, info.name, done.foundEqual});
    const bool lastStep = manifests.empty() && index == count - 1;
    if (!lastStep) progressBar.SendMessage(PBM_STEPIT);
  }
  // The older layout goes before the manifest, which is so the last change of the whole run: a
  // card that says it is upgraded has nothing of the run left to do, wherever a run was cut short.
  RemoveLegacyFiles(card);
  // Everything must be on the card before it is read back, and before the manifest that says it
  // is complete.
  if (platform::SystemError cause; !card.Flush(&cause)) {
    LogFailure("flushing", root, cause);
    return false;
  }
  // Every file of the package read back from the card after the last write, since a counterfeit
  // card overwrites earlier files with later ones.
  for (const PlacedEntry& entry : placed) {
    if (entry.foundEqual && !changedCard) continue;
    if (!ReadBack(archive, entry.index, entry.name, root, note)) {
      note.Log(root);
      return false;
    }
  }
  if (!manifests.empty()) {
    // The card must still be the one held: a manifest never marks another card as upgraded.
    if (!card.IsStillMounted()) {
      platform::LogCause("installing onto " + platform::Utf16ToUtf8(root) +
                         ": the card was taken out or swapped before its manifest was written");
      return false;
    }
    for (const DeferredEntry& manifest : manifests) {
      // Its name shows the old manifest or the whole new one, never a part of it.
      platform::SystemError cause;
      if (const ZipResult extracted =
              archive.ExtractEntry(manifest.index, manifest.name, zip::NewFile::Whole, &cause);
          extracted != ZipResult::Success) {
        archive.GetEntryInfo(manifest.index, &info);
        LogEntryFailure(root, info, extracted, cause);
        return false;
      }
      // Each manifest's step but the last, which waits for the read-back.
      if (&manifest != &manifests.back()) progressBar.SendMessage(PBM_STEPIT);
    }
    // The user may take the card out as soon as success is shown. The flush reaches the card
    // only while it is still the volume the drive was bound to, so a card swapped meanwhile
    // fails here.
    if (platform::SystemError cause; !card.Flush(&cause)) {
      LogFailure("flushing", root, cause);
      return false;
    }
    for (const DeferredEntry& manifest : manifests) {
      if (!ReadBack(archive, manifest.index, manifest.name, root, note)) {
        // A manifest that the card does not give back must not mark it as upgraded: it goes,
        // so that the next run installs again.
        RemoveManifest(card, root, manifest.name);
        note.Log(root);
        return false;
      }
    }
  }
  note.Log(root);
  // The last step: the card has given back everything it was given.
  if (count > 0) progressBar.SendMessage(PBM_STEPIT);
  return true;
}

// Why the card cannot be reached: the system's cause when its root was there but could not be
// opened or asked, else that another volume, or none, is at the drive now.
std::string NotHeldBecause(const platform::SystemError& cause) {
  if (cause.IsSet() && !platform::IsNotFound(cause)) {
    return "the card cannot be opened: " + cause.text;
  }
  return "the card is no longer the one chosen (taken out or swapped)";
}

// Whether the card is held and still the one chosen; the cause goes to the log if not.
bool IsTheCardChosen(const std::u16string& root, const platform::HeldVolume& card,
                     const platform::SystemError& holdCause) {
  if (card.IsStillMounted()) return true;
  platform::LogCause("installing onto " + platform::Utf16ToUtf8(root) + ": " +
                     NotHeldBecause(holdCause));
  return false;
}

// Whether the package fits on the card; the cause goes to the log if not.
bool HasRoom(zip::ZipArchive& archive, const std::u16string& root) {
  zip::ZipArchive::Room room;
  platform::SystemError roomCause;
  const ZipResult result = archive.CheckRoom(&room, &roomCause);
  if (result == ZipResult::Success) return true;
  const std::string onto = "installing onto " + platform::Utf16ToUtf8(root) + ": ";
  if (result == ZipResult::WriteFailed) {
    platform::LogCause(onto + "the package needs " + std::to_string(room.neededBytes) +
                       " bytes, the card has " + std::to_string(room.freeBytes) + " bytes free");
  } else {
    platform::LogCause(onto + NotHeldBecause(roomCause));
  }
  return false;
}

// The installation onto the card held; `holdCause` is why the hold could not be taken, when the
// caller took it just now and it failed.
bool InstallOnto(platform::File package, const platform::HeldVolume& card,
                 const std::u16string& driveName, const platform::SystemError& holdCause,
                 CWnd& progressBar, std::u16string_view packageName) {
  std::unique_ptr<zip::ZipArchive> archive = zip::ZipArchive::Open(std::move(package));
  if (!archive) {
    platform::LogCause("the package " + platform::Utf16ToUtf8(packageName) +
                       " cannot be opened as a ZIP archive");
    ShowFailure(u"[ERROR_EXTRACT]");
    return false;
  }
  zip::ZipEntryInfo countInfo;
  archive->GetEntryInfo(-1, &countInfo);
  const std::int32_t count = countInfo.index;

  progressBar.SendMessage(PBM_SETPOS, 0);
  progressBar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<unsigned>(count)));
  progressBar.SendMessage(PBM_SETSTEP, 1);

  // Every write goes into the card held, through its root; nothing is written unless it is still
  // the one chosen and the package fits on it.
  const std::u16string root = driveName + u"\\";
  const bool installed = IsTheCardChosen(root, card, holdCause) &&
                         archive->SetBaseDirectory(card.Root(), root) == ZipResult::Success &&
                         HasRoom(*archive, root) &&
                         InstallEntries(*archive, count, root, card, progressBar);

  progressBar.SendMessage(PBM_SETPOS, static_cast<WPARAM>(count));
  archive->Close();
  if (!installed) {
    ShowFailure(u"[ERROR_EXTRACT_2]");
    return false;
  }
  return true;
}

}  // namespace

bool InstallPackage(platform::File package, const platform::HeldVolume& card, CWnd& progressBar,
                    std::u16string_view packageName) {
  return InstallOnto(std::move(package), card, card.DriveName(), {}, progressBar, packageName);
}

bool InstallPackage(std::u16string packagePath, std::u16string driveName, CWnd& progressBar) {
  return InstallPackage(platform::File::OpenRead(packagePath, platform::ShareMode::Read),
                        std::move(driveName), progressBar, packagePath);
}

bool InstallPackage(platform::File package, std::u16string driveName, CWnd& progressBar,
                    std::u16string_view packageName) {
  platform::SystemError holdCause;
  const platform::HeldVolume card = platform::HeldVolume::Hold(driveName, &holdCause);
  return InstallOnto(std::move(package), card, driveName, holdCause, progressBar, packageName);
}

void RemoveLegacyFiles(const platform::HeldVolume& card) {
  // Only on the card held, never on whatever is mounted at the drive now. Each folder is opened
  // inside the one before it, from the card's root, so that neither a symbolic link nor a mount
  // on the card leads the deletions off the card.
  const std::u16string driveName = card.DriveName();
  if (!card.IsHeld()) {
    platform::LogCause("removing the older layout: " + NotHeldBecause({}));
    return;
  }
  const platform::Folder& root = card.Root();
  RemoveLegacyEntry(root, &platform::Folder::DeleteFile, u"korvane.dol",
                    driveName + u"\\korvane.dol");
  std::u16string path = driveName;
  const platform::Folder privateFolder = OpenLegacyFolder(root, u"private", &path);
  const platform::Folder wii = OpenLegacyFolder(privateFolder, u"wii", &path);
  const platform::Folder title = OpenLegacyFolder(wii, u"title", &path);
  const platform::Folder rupe = OpenLegacyFolder(title, u"rupe", &path);
  RemoveLegacyEntry(rupe, &platform::Folder::DeleteFile, u"content.bin",
                    driveName + u"\\private\\wii\\title\\rupe\\content.bin");
  RemoveLegacyEntry(title, &platform::Folder::RemoveFolder, u"rupe",
                    driveName + u"\\private\\wii\\title\\rupe");
  // Like the installation, the removals are on the card before the user is told to take it out.
  if (platform::SystemError cause; !card.Flush(&cause)) {
    LogFailure("flushing", driveName, cause);
  }
}

void RemoveLegacyFiles(std::u16string driveName) {
  platform::SystemError holdCause;
  const platform::HeldVolume card = platform::HeldVolume::Hold(driveName, &holdCause);
  if (!card.IsHeld()) {
    platform::LogCause("removing the older layout from " + platform::Utf16ToUtf8(driveName) + ": " +
                       NotHeldBecause(holdCause));
    return;
  }
  RemoveLegacyFiles(card);
}
