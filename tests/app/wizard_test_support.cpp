/*
 * Test helpers for driving the upgrader wizard end to end. They set environment variables, point
 * the upgrade engine at a local update server, build a fake disk tree with USB card readers as the
 * platform system root, and find the sheet's Qt widgets by control id so tests can read, click and
 * answer message boxes. Script polls on a 10 ms timer and runs named steps in order, each once its
 * readiness predicate holds. RunWizard starts the app; the fixtures' destructors reset the global
 * root and engine host, so fixtures must outlive the run.
 */
#include "wizard_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/pelmo_upgrader_app.h"
#include "framework/core/thread.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/property_sheet.h"
#include "labels/labels.h"
#include "pages/upgrade_job.h"
#include "platform/drives.h"
#include "upgrade/update_server.h"

namespace wizard_test {

// TMPDIR and XDG_RUNTIME_DIR point into folders owned by this object; the runtime folder is set to
// owner-only access (0700), as the XDG spec requires, and LC_ALL picks the locale for the run.
TestEnvironment::TestEnvironment(const char* locale) {
  setenv("TMPDIR", temp_.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
  unsetenv("DISPLAY");
  setenv("LC_ALL", locale, 1);
}

TestEnvironment::~TestEnvironment() {
  unsetenv("TMPDIR");
  unsetenv("LC_ALL");
}

// holdPackage becomes the server's holdAtHalf option and manifestDelay is passed through
// unchanged.
UpdateServer::UpdateServer(std::string version, std::string package, bool holdPackage,
                           std::chrono::milliseconds manifestDelay, const std::string& sha256)
    : local_update_server::UpdateServer(std::move(version), std::move(package),
                                        {.holdAtHalf = holdPackage, .manifestDelay = manifestDelay},
                                        sha256) {
  // Points the upgrade engine at this server for the object's lifetime; the destructor clears it
  // with an empty host.
  upgrade::PointEngineAtHost(Host());
}

UpdateServer::~UpdateServer() {
  upgrade::PointEngineAtHost("");
}

std::string UnreachableHost() {
  // A port the system hands out, released again at once: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Value-initialisation leaves sin_port at zero, which asks the kernel to choose a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 9 is only used when bind or getsockname fails.
  int port = 9;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return "127.0.0.1:" + std::to_string(port);
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the \r\n line ends byte for byte, and trunc replaces any earlier content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string, because the stream fails before yielding any bytes.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zips the map into a temporary folder and returns the archive's bytes, or an empty string if zip
// fails.
std::string BuildPackage(const std::map<std::string, std::string>& files) {
  TempFolder folder;
  const fs::path content = folder.path() / "content";
  fs::create_directories(content);
  for (const auto& [name, bytes] : files) WriteFile(content / name, bytes);
  const fs::path archive = folder.path() / "package.zip";
  // Running zip from inside the content folder makes archive entry names equal the map keys; -X
  // leaves out extra file attributes.
  const std::string command =
      "cd '" + content.string() + "' && zip -q -r -X '" + archive.string() + "' .";
  if (std::system(command.c_str()) != 0) return {};
  return ReadFile(archive);
}

const std::map<std::string, std::string>& SamplePackageFiles() {
  // The loader's length is given explicitly because of its embedded NUL: 11 text characters plus 4
  // bytes make 15.
  static const std::map<std::string, std::string> files = {
      {"zulp.dol", std::string("ZULP-LOADER\0\1\2\3", 15)},
      {"zulp.xml", "<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>2.0</VERSION>\r\n</ZULP>\r\n"},
      {"private/zulp/settings.ini", "channel=zulp\n"},
  };
  return files;
}

// The system disk sda holds / and /home, and each entry of cards adds one USB reader; true entries
// also get an old install.
CardSystem::CardSystem(const std::vector<bool>& cards) {
  tree_.SataDisk("sda", 8, 0)
      .Partition("sda", "sda1", 8, 1)
      .Mount("8:1", "/")
      .Partition("sda", "sda2", 8, 2)
      .Mount("8:2", "/home");
  for (bool card : cards) AddDrive(card);
  platform::SetSystemRoot(tree_.Root());
}

CardSystem::~CardSystem() {
  platform::SetSystemRoot("/");
}

void CardSystem::AddDrive(bool card) {
  // Example: index 0 gives disk sdb with minor 16, partition sdb1 with minor 17 mounted as 8:17 at
  // DRIVE0, and drive letter D; index 1 gives sdc with minor 32.
  const int index = drives_++;
  const std::string disk = std::string("sd") + static_cast<char>('b' + index);
  const int minor = 16 * (index + 1);
  const std::string mountPoint = "/media/user/DRIVE" + std::to_string(index);
  tree_.UsbCardReader(disk, 8, minor).Partition(disk, disk + "1", 8, minor + 1);
  tree_.Mount("8:" + std::to_string(minor + 1), mountPoint);
  if (card) {
    const fs::path root = tree_.Path(mountPoint);
    WriteFile(root / "korvane.dol", "old loader");
    WriteFile(root / "zulp.xml",
              "<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>1.0</VERSION>\r\n"
              "</ZULP>\r\n");
    WriteFile(root / "private/wii/title/rupe/content.bin", "old channel");
  }
}

void CardSystem::InsertCard() {
  // The new drive takes the next index, so its letter follows all earlier drives.
  AddDrive(true);
}

void CardSystem::RemoveCard(char letter) {
  // drives_ is not reduced, so a later InsertCard never reuses this letter.
  tree_.Unmount("/media/user/DRIVE" + std::to_string(letter - 'D'));
}

fs::path CardSystem::Card(char letter) const {
  const int index = letter - 'D';
  return tree_.Path("/media/user/DRIVE" + std::to_string(index));
}

CPropertySheet* Sheet() {
  // Null when there is no main window or it is not a property sheet.
  return dynamic_cast<CPropertySheet*>(AfxGetMainWnd());
}

QWidget* SheetWidget() {
  CPropertySheet* sheet = Sheet();
  return sheet ? sheet->GetWidget() : nullptr;
}

QWidget* ControlWidget(CWnd* parent, int id) {
  if (parent == nullptr) return nullptr;
  return framework::qt::WidgetOf(parent->GetDlgItem(id));
}

QAbstractButton* SheetButton(int id) {
  return qobject_cast<QAbstractButton*>(ControlWidget(Sheet(), id));
}

bool RunWizard() {
  CPelmo_UpgraderApp app;
  // After InitInstance returns, upgrade runs it started are awaited before app is destroyed at the
  // end of this scope.
  const bool started = app.InitInstance() != FALSE;
  WaitForUpgradeRuns();
  return started;
}

int ActivePage() {
  CPropertySheet* sheet = Sheet();
  return sheet ? sheet->GetActiveIndex() : -1;
}

std::function<bool()> Settled(std::function<bool()> condition) {
  // The counter lives in a shared_ptr so every copy of the returned function shares one count.
  auto ticks = std::make_shared<int>(0);
  return [condition = std::move(condition), ticks] {
    *ticks = condition() ? *ticks + 1 : 0;
    return *ticks >= 3;
  };
}

bool Shown(int id) {
  QWidget* widget = ControlWidget(Sheet(), id);
  return widget != nullptr && widget->isVisible();
}

bool Usable(int id) {
  QWidget* widget = ControlWidget(Sheet(), id);
  return widget != nullptr && widget->isVisible() && widget->isEnabled();
}

void Click(int id) {
  // Does nothing when the control is missing or is not a button.
  if (QAbstractButton* button = SheetButton(id)) QTest::mouseClick(button, Qt::LeftButton);
}

QString PageText(int pageIndex, int controlId) {
  CPropertySheet* sheet = Sheet();
  if (sheet == nullptr) return {};
  // Yields an empty string when the page, the control or the label cast is missing.
  auto* label = qobject_cast<QLabel*>(ControlWidget(sheet->GetPage(pageIndex), controlId));
  return label ? label->text() : QString();
}

QMessageBox* OpenMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Returns the first visible message box among the top-level widgets.
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

SeenBox AnswerMessageBox() {
  SeenBox seen;
  if (QMessageBox* box = OpenMessageBox()) {
    seen.caption = box->windowTitle();
    seen.text = box->text();
    // Caption and text are recorded even when the box has no Ok button to click.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      QTest::mouseClick(ok, Qt::LeftButton);
    }
  }
  return seen;
}

Script::Script() : timer_(std::make_unique<QTimer>()) {
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
  timer_->start(10);
}

Script::~Script() = default;

// Steps run in insertion order; returning *this allows chaining.
Script& Script::Then(std::string name, std::function<bool()> ready, std::function<void()> act) {
  steps_.push_back({std::move(name), std::move(ready), std::move(act)});
  return *this;
}

Script& Script::Always(std::function<void()> check) {
  always_.push_back(std::move(check));
  return *this;
}

void Script::Tick() {
  // Always checks run on every tick, even after the last step or while an action waits to run.
  for (auto& check : always_) check();
  if (Done() || actionPending_) return;
  Step& step = steps_[next_];
  if (!step.ready()) {
    // A hang guard, not a timing assertion: about a minute of ticks without progress.
    if (++waitedTicks_ > 6000) {
      std::cerr << "wizard script stuck at step: " << step.name << std::endl;
      std::abort();
    }
    return;
  }
  // Each step gets its own wait budget of 6000 ticks of 10 ms.
  waitedTicks_ = 0;
  ++next_;
  // Any value of PELMO_TEST_TRACE turns on step tracing.
  if (std::getenv("PELMO_TEST_TRACE") != nullptr) std::cerr << "step: " << step.name << std::endl;
  // The action may open a nested loop (a message box); later steps run from inside it. Qt does
  // not fire a timer again while its own handler runs, so the action runs outside the tick.
  actionPending_ = true;
  QMetaObject::invokeMethod(
      timer_.get(),
      [this, act = step.act] {
        // Cleared before act runs, so ticks from a nested loop inside act can advance later steps.
        actionPending_ = false;
        act();
      },
      Qt::QueuedConnection);
}

QString Label(const char16_t* key) {
  return framework::qt::ToQString(GetLabel(key));
}

}  // namespace wizard_test
