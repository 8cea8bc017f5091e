// bench_card_install: the installation of a package file onto a card folder, as the wizard's run
// makes it once the package is downloaded (InstallPackage, the card held, with its comparisons
// and its read-back), for bench/card/run.py; never run by the tests.
//
//   bench_card_install [--no-cache-bypass] CARD_FOLDER PACKAGE
//
// The folder stands for the card in drive E:. Prints "upgraded" or "installfailed"; message
// boxes are answered at once.

#include <cstdio>
#include <string>
#include <string_view>

#include "framework/core/wnd.h"
#include "labels/labels.h"
#include "platform/card_file.h"
#include "platform/drive_table.h"
#include "platform/text.h"
#include "upgrade/package_install.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--no-cache-bypass") {
    platform::SetCacheBypassForTesting(false);
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_card_install [--no-cache-bypass] CARD_FOLDER PACKAGE\n");
    return 2;
  }
  LoadLabels();
  platform::DriveTable::Instance().Set(platform::DriveEntry{'E', argv[1], "", "", "", 0});
  // InstallPackage holds the drive for the length of the installation, as the wizard's run holds
  // it from the version check on.
  CWnd progressBar;
  const bool installed = InstallPackage(platform::Utf8ToUtf16(argv[2]), u"E:", progressBar);
  std::printf("%s\n", installed ? "upgraded" : "installfailed");
  return installed ? 0 : 1;
}
