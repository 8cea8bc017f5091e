// The program's entry: the command line is answered first (--help, --version, or an error: the
// wizard takes no options), then the HTTP library is set up (before any thread exists), the
// display opened, and the framework runs the application object's start-up.

#include <QApplication>

#include "app/command_line.h"
#include "app/pelmo_upgrader_app.h"
#include "labels/labels.h"
#include "upgrade/http_client.h"

int main(int argc, char** argv) {
  const command_line::Request request = command_line::Parse(argc, argv);
  if (request != command_line::Request::Wizard) return command_line::Answer(request, argc, argv);
  upgrade::InitializeHttp();
  // The application object lives until the process ends, and goes before the label table.
  static CPelmo_UpgraderApp theApp;
  // The labels tell the user in their language when there is no display.
  LoadLabels();
  const std::unique_ptr<QApplication> display = command_line::OpenDisplayOrExit(argv[0]);
  // The program takes no command line: not even the toolkit's own options reach it.
  char* noArguments[] = {argv[0], nullptr};
  return AfxWinMain(1, noArguments);
}
