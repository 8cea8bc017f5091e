// card-run: the engine's side of one upgrade run, without the wizard's windows, for the checks
// that run it many times over (tests/checks/card_kill.sh kills it at every change it makes to the
// card). Not installed.
//
//   card-run [--no-cache-bypass] CARD_FOLDER HOST
//
// The folder stands for the card in drive E:, HOST (such as 127.0.0.1:8080) for the update
// server. The run is the one the wizard makes once the card has been chosen: the card must carry
// the card layout (the drive page lists it only then), the version check, and for an outdated
// card the download and the installation, with the same calls in the same order, and the package
// removed afterwards. Message boxes are answered at once (written to standard error). Prints one
// word: "latest" (the card is up to date, nothing done), "upgraded", "notacard",
// "downloadfailed" or "installfailed"; the exit status is 0 for the first two.
// --no-cache-bypass reads the card back through the system's cache (the installation otherwise
// reads it from the device), to show what the check reaches without the bypass.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/wnd.h"
#include "labels/labels.h"
#include "platform/card_file.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "platform/held_volume.h"
#include "platform/temp.h"
#include "upgrade/card_detection.h"
#include "upgrade/package_download.h"
#include "upgrade/package_install.h"
#include "upgrade/update_server.h"
#include "upgrade/version_check.h"

namespace {

int Outcome(const char* word, bool success) {
  std::printf("%s\n", word);
  return success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--no-cache-bypass") {
    platform::SetCacheBypassForTesting(false);
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: card-run [--no-cache-bypass] CARD_FOLDER HOST\n");
    return 2;
  }
  LoadLabels();
  platform::DriveTable::Instance().Set(platform::DriveEntry{'E', argv[1], "", "", "", 0});
  upgrade::PointEngineAtHost(argv[2]);
  const std::u16string drive = u"E:";
  if (!IsUpgradeCard(drive)) return Outcome("notacard", false);

  // As the wizard's run: the card is held from the version check on, and the check and the
  // installation are handed the hold.
  const platform::HeldVolume card = platform::HeldVolume::Hold(drive);
  upgrade::PackageChecksum packageChecksum;
  if (IsLatestVersion(card, &packageChecksum)) return Outcome("latest", true);

  // The bar takes the positions the run sends; nothing shows them.
  CWnd progressBar;
  const std::u16string packagePath = platform::GetTempPath() + u"\\Korvane\\zulp.zip";
  platform::CreateDirectory(platform::GetTempPath() + u"\\Korvane");
  platform::TempFile package;
  if (!upgrade::LearnPackageChecksum(&packageChecksum) ||
      !DownloadPackage(progressBar, packagePath, packageChecksum.sha256, &package)) {
    return Outcome("downloadfailed", false);
  }
  if (!InstallPackage(package.OpenReader(), card, progressBar, packagePath)) {
    package.Remove();
    return Outcome("installfailed", false);
  }
  package.Remove();
  return Outcome("upgraded", true);
}
