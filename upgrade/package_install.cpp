#include "upgrade/package_install.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/core/wnd.h"
#include "labels/labels.h"
#include "platform/files.h"
#include "zip/zip_archive.h"

namespace {

using zip::ZipResult;

void ShowFailure(std::u16string_view textKey) {
  MessageBoxW(AfxGetMainWnd(), GetLabel(textKey), GetLabel(u"[TITLE]"), MB_OK);
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// True for the package's copy of the card manifest: "zulp.xml" at the package root, in any case
// (the card's FAT file system does not tell cases apart).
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

// Installs the entries in central-directory order, the card manifest last; one step per entry.
// False at the first entry that cannot be described, extracted or flushed to the card.
bool InstallEntries(zip::ZipArchive& archive, std::int32_t count, const std::u16string& root,
                    CWnd& progressBar) {
  std::vector<DeferredEntry> manifests;
  zip::ZipEntryInfo info;
  for (std::int32_t index = 0; index < count; ++index) {
    if (archive.GetEntryInfo(index, &info) != ZipResult::Success) return false;
    if (IsCardManifest(info.name)) {
      manifests.push_back({index, info.name});
      continue;
    }
    if (archive.ExtractEntry(index, info.name) != ZipResult::Success) return false;
    progressBar.SendMessage(PBM_STEPIT);
  }
  if (!manifests.empty()) {
    // Everything else must be on the card before the manifest that says it is complete.
    if (!platform::FlushVolume(root)) return false;
    for (const DeferredEntry& manifest : manifests) {
      if (archive.ExtractEntry(manifest.index, manifest.name) != ZipResult::Success) return false;
      progressBar.SendMessage(PBM_STEPIT);
    }
  }
  // The user may take the card out as soon as success is shown. The flush reaches the card only
  // while it is still the volume the drive was bound to, so a card swapped meanwhile fails here.
  return platform::FlushVolume(root);
}

}  // namespace

bool InstallPackage(std::u16string packagePath, std::u16string driveName, CWnd& progressBar) {
  std::unique_ptr<zip::ZipArchive> archive = zip::ZipArchive::Open(packagePath);
  if (!archive) {
    ShowFailure(u"[ERROR_EXTRACT]");
    return false;
  }
  zip::ZipEntryInfo countInfo;
  archive->GetEntryInfo(-1, &countInfo);
  const std::int32_t count = countInfo.index;

  progressBar.SendMessage(PBM_SETPOS, 0);
  progressBar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<unsigned>(count)));
  progressBar.SendMessage(PBM_SETSTEP, 1);

  const std::u16string root = driveName + u"\\";
  archive->SetBaseDirectory(root);
  // Nothing is written unless the card is still the one chosen and the package fits on it.
  const bool installed = archive->CheckRoom() == ZipResult::Success &&
                         InstallEntries(*archive, count, root, progressBar);

  progressBar.SendMessage(PBM_SETPOS, static_cast<WPARAM>(count));
  archive->Close();
  if (!installed) {
    ShowFailure(u"[ERROR_EXTRACT_2]");
    return false;
  }
  return true;
}

void RemoveLegacyFiles(std::u16string driveName) {
  // Each folder is opened inside the one before it, so that a symbolic link on the card never
  // leads the deletions off the card.
  const platform::Folder root = platform::Folder::Open(driveName + u"\\");
  root.DeleteFile(u"korvane.dol");
  const platform::Folder title = root.OpenChild(u"private").OpenChild(u"wii").OpenChild(u"title");
  title.OpenChild(u"rupe").DeleteFile(u"content.bin");
  title.RemoveFolder(u"rupe");
  // Like the installation, the removals are on the card before the user is told to take it out.
  platform::FlushVolume(driveName + u"\\");
}
