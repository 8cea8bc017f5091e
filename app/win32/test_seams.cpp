#include "app/win32/test_seams.h"

#include <cstdlib>

#include "platform/device_replies.h"
#include "platform/win32/volume_queries.h"
#include "upgrade/update_server.h"

void ApplyTestSeams() {
  if (const char* host = std::getenv("PELMO_TEST_UPDATE_HOST"); host != nullptr && *host != 0) {
    upgrade::PointEngineAtHost(host);
  }
  if (const char* reader = std::getenv("PELMO_TEST_CARD_READER");
      reader != nullptr && reader[0] == '1') {
    platform::win32::SetVolumeQueryForTesting(
        platform::win32::CannedVolumeAnswers(platform::kRemovableMedia, 1));
  }
}
