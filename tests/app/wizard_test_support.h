#pragma once
// What the end-to-end tests of the wizard share: a private environment for one run of the
// program, an update server on 127.0.0.1, card drives in a fake system root, packages built with
// the real zip tool, and a script that plays the user while the wizard's modal loop runs.

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/local_update_server.h"
#include "support/fake_system_tree.h"
#include "support/temp_folder.h"

class QAbstractButton;
class QTimer;
class QMessageBox;
class QWidget;
class CPropertySheet;
class CWnd;

namespace wizard_test {

namespace fs = std::filesystem;

// A temporary folder removed with everything in it (read-only entries included).
class TempFolder : public testsupport::TempFolder {
 public:
  TempFolder() : testsupport::TempFolder("pelmo-wizard-test") {}
};

// The process environment of one wizard run: its own temporary folder (TMPDIR) and socket
// folder (XDG_RUNTIME_DIR), no X display, and the user's language ("en_US.UTF-8", "ja_JP.UTF-8").
class TestEnvironment {
 public:
  explicit TestEnvironment(const char* locale = "en_US.UTF-8");
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  const fs::path& Temp() const { return temp_.path(); }
  fs::path Korvane() const { return temp_.path() / "Korvane"; }

 private:
  TempFolder temp_;
  TempFolder runtime_;
};

// The shared update server on 127.0.0.1 with the manifest version and the package given (and the
// package's checksum in the manifest when `sha256` is not empty), with the engine pointed at it
// for the server's life. The package answer can be held back at half until Release(), so that a
// test can look at the wizard mid-run.
class UpdateServer : public local_update_server::UpdateServer {
 public:
  // `manifestDelay`: how long the manifest answer takes.
  UpdateServer(std::string version, std::string package, bool holdPackage = false,
               std::chrono::milliseconds manifestDelay = {}, const std::string& sha256 = "");
  ~UpdateServer();
};

// "127.0.0.1:<port>" where nothing listens.
std::string UnreachableHost();

// A ZIP archive of the files given (path below the archive root -> content), made by Info-ZIP.
std::string BuildPackage(const std::map<std::string, std::string>& files);

// The files of the package most tests install.
const std::map<std::string, std::string>& SamplePackageFiles();

// A fake system: C: is the root disk, Z: a fixed data disk; `cards` lists the further drives in
// letter order (from D:), true for a card in a USB card reader with the older layout, false for
// a USB stick without it. The drive services are pointed at the tree for the tree's life.
class CardSystem {
 public:
  explicit CardSystem(const std::vector<bool>& cards);
  ~CardSystem();
  CardSystem(const CardSystem&) = delete;
  CardSystem& operator=(const CardSystem&) = delete;

  // The host folder of drive `letter` ('D', ...).
  fs::path Card(char letter) const;
  // Adds a card with the older layout as the next drive (for a card inserted mid-run).
  void InsertCard();
  // Unmounts drive `letter`, as when its card is taken out.
  void RemoveCard(char letter);
  FakeSystemTree& Tree() { return tree_; }

 private:
  void AddDrive(bool card);
  FakeSystemTree tree_;
  int drives_ = 0;
};

// Writes a file below `root`, making its folders.
void WriteFile(const fs::path& path, const std::string& content);
std::string ReadFile(const fs::path& path);

// --- playing the user ---------------------------------------------------------------------

// The wizard's pages by their place in the sheet.
constexpr int kInstructionPage = 0;
constexpr int kDriveSelectionPage = 1;
constexpr int kDownloadingPage = 2;
constexpr int kFinishPage = 3;

// Runs the program's application as its main() does (the wizard's modal loop included), then
// waits until the upgrade runs it started have ended. What the application's start answers.
bool RunWizard();

// The running wizard sheet (the application's main window), nullptr before and after.
CPropertySheet* Sheet();
QWidget* SheetWidget();
// The widget of a sheet control (ID_WIZNEXT, IDCANCEL, ...), or of a page control.
QWidget* ControlWidget(CWnd* parent, int id);
QAbstractButton* SheetButton(int id);
// The index of the page shown, -1 without a sheet.
int ActivePage();
// Shown and enabled, as a user sees it.
bool Usable(int sheetControlId);
bool Shown(int sheetControlId);
// A click with the mouse, as a user makes it; nothing happens on a disabled button.
void Click(int sheetControlId);
// The text a page control shows.
QString PageText(int pageIndex, int controlId);
// The message box shown now, nullptr when none.
QMessageBox* OpenMessageBox();
// Closes the message box with its OK button, after recording its caption and text.
struct SeenBox {
  QString caption;
  QString text;
};
SeenBox AnswerMessageBox();
// True once `condition` has held for a few ticks in a row: the buttons a page posts from its
// activation are applied by then.
std::function<bool()> Settled(std::function<bool()> condition);

// Steps run one after the other from a timer while the event loop runs (also inside the
// wizard's modal loop and inside message boxes): each waits until its condition holds, then acts.
// A step that waits too long ends the test process with its name.
class Script {
 public:
  Script();
  ~Script();
  Script& Then(std::string name, std::function<bool()> ready, std::function<void()> act);
  // Runs `check` at every tick while the script runs (to watch something throughout).
  Script& Always(std::function<void()> check);
  bool Done() const { return next_ >= steps_.size(); }

 private:
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void Tick();
  std::vector<Step> steps_;
  std::vector<std::function<void()>> always_;
  std::size_t next_ = 0;
  int waitedTicks_ = 0;
  bool actionPending_ = false;
  std::unique_ptr<QTimer> timer_;
};

// A label's text as a QString.
QString Label(const char16_t* key);

}  // namespace wizard_test
