// pelmo-upgrader-demo: the real wizard against an update server inside this process and a
// virtual card in a folder, reached through the seams the tests use (the drive services' system
// root and the engine's update host). Nothing outside the machine is contacted.
//
//   pelmo-upgrader-demo [--auto] [--slow] [--fail] [--out FOLDER]
//
// --auto presses Next through every page, answers message boxes with OK and saves a picture of
// each page in FOLDER (default: the "demo" folder beside the build's bin folder). The card folder
// is FOLDER/card; the demo prints what changed on it. --slow makes the server take 3 s over the
// manifest, as a slow server does, so that the downloading page is seen during the version check.
// --fail makes the server answer every request with an error, so that the download fails and the
// wizard ends on its failure text.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/pelmo_upgrader_app.h"
#include "demo/auto_driver.h"
#include "demo/local_update_server.h"
#include "demo/virtual_card.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "upgrade/http_client.h"
#include "upgrade/update_server.h"

namespace {

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PrintListing(const demo::CardListing& listing) {
  for (const auto& [path, size] : listing) {
    std::cout << "  " << path;
    if (path.back() != '/') std::cout << " (" << size << " bytes)";
    std::cout << "\n";
  }
}

// The drive the wizard lists for the card: the letters a scan gives stay with their volumes for
// the whole run, so the wizard shows the same one.
std::string CardDrive(const demo::VirtualCard& card) {
  platform::ScanDrives();
  for (const platform::DriveEntry& entry : platform::DriveTable::Instance().Entries()) {
    if (entry.tableMountPoint == card.MountPoint()) return std::string{entry.letter, ':'};
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  upgrade::InitializeHttp();

  bool automatic = false;
  bool slow = false;
  bool fail = false;
  QString out;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auto") == 0) {
      automatic = true;
    } else if (std::strcmp(argv[i], "--slow") == 0) {
      slow = true;
    } else if (std::strcmp(argv[i], "--fail") == 0) {
      fail = true;
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = QString::fromLocal8Bit(argv[++i]);
    } else {
      std::cerr << "usage: pelmo-upgrader-demo [--auto] [--slow] [--fail] [--out FOLDER]\n";
      return 2;
    }
  }

  // The wizard sees none of the demo's options.
  int qtArgc = 1;
  QApplication qtApp(qtArgc, argv);
  if (out.isEmpty()) out = QDir(QCoreApplication::applicationDirPath()).filePath("../demo");
  out = QDir::cleanPath(QDir(out).absolutePath());
  QDir().mkpath(out);

  const std::string package = ReadWholeFile(PELMO_DEMO_PACKAGE);
  if (package.empty()) {
    std::cerr << "demo: the package " << PELMO_DEMO_PACKAGE << " is missing; build the target "
              << "pelmo-upgrader-demo again\n";
    return 1;
  }
  // The package goes out in small pieces a little apart, so that the wizard's bar visibly moves
  // by percent on a server that is otherwise as fast as memory.
  local_update_server::UpdateServer server(
      "2.0", package,
      {.piece = 256,
       .pause = std::chrono::milliseconds(20),
       .manifestDelay = slow ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(0),
       .status = fail ? 503 : 200});
  if (!server.IsRunning()) {
    std::cerr << "demo: the update server could not listen on 127.0.0.1\n";
    return 1;
  }
  upgrade::PointEngineAtHost(server.Host());

  // The wizard's temporary folder (Korvane with the package) lies in a folder of the demo's own,
  // removed when the demo ends.
  QTemporaryDir temp(QDir::tempPath() + "/pelmo-demo-XXXXXX");
  if (temp.isValid()) setenv("TMPDIR", temp.path().toLocal8Bit().constData(), 1);

  demo::VirtualCard card(QDir(out).filePath("card").toStdString());
  platform::SetSystemRoot(card.SystemRoot());
  const demo::CardListing before = card.List();

  std::cout << "Update server: http://" << server.Host() << "/upgrade/ (manifest version 2.0, "
            << package.size() << "-byte package)\n"
            << "Virtual card (drive " << CardDrive(card) << "): " << card.Folder().string() << "\n";
  PrintListing(before);
  std::cout.flush();

  std::unique_ptr<demo::AutoDriver> driver;
  if (automatic) driver = std::make_unique<demo::AutoDriver>(out);

  static CPelmo_UpgraderApp theApp;
  char* wizardArgv[] = {argv[0], nullptr};
  AfxWinMain(1, wizardArgv);

  const demo::CardListing after = card.List();
  std::cout << "\nWhat changed on the card (" << card.Folder().string() << "):\n";
  const std::string changes = demo::DescribeChanges(before, after);
  std::cout << (changes.empty() ? std::string("  nothing\n") : changes);
  std::cout << "The card now holds:\n";
  PrintListing(after);
  if (driver) {
    std::cout << "\nPictures of the pages:\n";
    for (const std::string& picture : driver->Pictures()) std::cout << "  " << picture << "\n";
  }
  return 0;
}
