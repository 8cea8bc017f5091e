/*
 * Turns the arguments into a Request, answers every request but Wizard with text and an exit
 * status, and opens the toolkit's display for the wizard. OpenDisplayOrExit installs
 * HoldWhileOpening only while the QApplication constructor runs. During that time, messages are
 * stored in heldMessages, and a fatal one ends the process with the [NO_DISPLAY] label. After
 * construction returns, the previous handler is restored and the stored messages are replayed
 * through it in their order. Answer reads argv again to tell a repeated option from an unknown
 * one.
 */
#include "app/command_line.h"

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "labels/labels.h"
#include "pelmo_version.h"
#include "platform/text.h"

namespace command_line {
namespace {

constexpr const char* kUsage = "Usage: pelmo-upgrader [--help | --version]\n";

// The toolkit's messages while it opens the display: held back, and shown only when it succeeds
// (a failure is told by the program's own line instead).
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler previousHandler = nullptr;

void HoldWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // The toolkit found no platform it could start: no display. Its abort() must not follow.
    const std::string line =
        "pelmo-upgrader: " + platform::Utf16ToUtf8(GetLabel(u"[NO_DISPLAY]")) + "\n";
    // Uses write rather than stdio, because _Exit follows at once and flushes no stdio buffers.
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nothing more can be told.
    }
    std::_Exit(1);
  }
  heldMessages.push_back({type, QByteArray(context.category), text});
}

}  // namespace

Request Parse(int argc, char** argv) {
  // No argument at all means the wizard. Any second argument makes the request Invalid, whatever
  // the first one is.
  if (argc <= 1) return Request::Wizard;
  if (argc > 2) return Request::Invalid;
  if (std::strcmp(argv[1], "--help") == 0) return Request::Help;
  if (std::strcmp(argv[1], "--version") == 0) return Request::Version;
  return Request::Invalid;
}

int Answer(Request request, int argc, char** argv) {
  switch (request) {
    case Request::Help:
      std::fputs(kUsage, stdout);
      std::fputs(
          "Brings an accessory's SD card up to its latest release: start it without options and\n"
          "follow the wizard's pages.\n"
          "\n"
          "  --help     print this text and exit\n"
          "  --version  print the version and exit\n",
          stdout);
      return 0;
    case Request::Version:
      std::fputs("pelmo-upgrader " PELMO_VERSION "\n", stdout);
      return 0;
    case Request::Wizard:
    case Request::Invalid:
      break;
  }
  // Only Invalid requests get here. "--help --version" gets this line, while "--foo" gets the
  // unknown-option line.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::fputs("pelmo-upgrader: one option at a time\n", stderr);
  } else if (argc > 1) {
    std::fprintf(stderr, "pelmo-upgrader: unknown option '%s' (the wizard takes no options)\n",
                 argv[1]);
  }
  std::fputs(kUsage, stderr);
  return 2;
}

void SetDesktopIdentity() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
  QCoreApplication::setApplicationName(QString::fromLatin1(kDesktopId));
}

std::unique_ptr<QApplication> OpenDisplayOrExit(char* program) {
  // QApplication keeps references to both for its lifetime.
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  SetDesktopIdentity();
  previousHandler = qInstallMessageHandler(HoldWhileOpening);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previousHandler);
  for (const HeldMessage& message : heldMessages) {
    // Only the category was stored, so the replayed context has no file, line or function.
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    if (previousHandler != nullptr) {
      previousHandler(message.type, context, message.text);
    } else {
      qt_message_output(message.type, context, message.text);
    }
  }
  heldMessages.clear();
  return application;
}

}  // namespace command_line
