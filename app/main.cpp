// The program's entry: the HTTP library is set up before anything else (before any thread
// exists), then the framework runs the application object's start-up.

#include "app/pelmo_upgrader_app.h"
#include "upgrade/http_client.h"

int main(int, char** argv) {
  upgrade::InitializeHttp();
  // The application object lives until the process ends, and goes before the label table.
  static CPelmo_UpgraderApp theApp;
  // The program takes no command line: not even the toolkit's own options reach it.
  char* noArguments[] = {argv[0], nullptr};
  return AfxWinMain(1, noArguments);
}
