#include "app/win32/test_seams.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/pelmo_upgrader_dlg.h"
#include "platform/device_replies.h"
#include "platform/win32/volume_queries.h"
#include "upgrade/update_server.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/pictures.h"
#include "framework/win32/sheet_window.h"

namespace {

// A copy: the environment's own string may move when the environment changes.
std::string reportPath;

// The first time the sheet draws its header picture whole: "header-drawn <width>x<height>".
void ReportHeaderDrawn(int width, int height) {
  static bool reported = false;
  if (reported || reportPath.empty()) return;
  reported = true;
  std::FILE* report = std::fopen(reportPath.c_str(), "ab");
  if (report == nullptr) return;
  std::fprintf(report, "header-drawn %dx%d\n", width, height);
  std::fclose(report);
}

void ReportScale(const char* path) {
  std::FILE* report = std::fopen(path, "wb");
  if (report == nullptr) return;
  BITMAP header{};
  const framework::win32::UniqueBitmap picture =
      framework::win32::LoadScaledBitmap(framework::win32::ModuleHandle(), IDB_HEADER);
  if (picture) GetObjectW(picture.get(), sizeof header, &header);
  std::fprintf(report, "dpi-aware %d\ndpi %d\nheader %ldx%ld\nerror-mode %#x\n",
               IsProcessDPIAware() ? 1 : 0, framework::win32::SystemDpi(), header.bmWidth,
               header.bmHeight, GetErrorMode());
  std::fclose(report);
}

}  // namespace

void ApplyTestSeams() {
  if (const char* host = std::getenv("PELMO_TEST_UPDATE_HOST"); host != nullptr && *host != 0) {
    upgrade::PointEngineAtHost(host);
  }
  if (const char* reader = std::getenv("PELMO_TEST_CARD_READER");
      reader != nullptr && reader[0] == '1') {
    platform::win32::SetVolumeQueryForTesting(
        platform::win32::CannedVolumeAnswers(platform::kRemovableMedia, 1));
  }
  if (const char* report = std::getenv("PELMO_TEST_REPORT"); report != nullptr && *report != 0) {
    ReportScale(report);
    reportPath = report;
    framework::win32::SetHeaderDrawnObserver(ReportHeaderDrawn);
  }
}
