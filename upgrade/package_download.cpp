#include "upgrade/package_download.h"

#include <cerrno>
#include <limits>

#include "framework/core/messages.h"
#include "framework/core/wnd.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "upgrade/update_server.h"

namespace {

// Progress notifications carry 32-bit counts. A larger transfer is scaled down, both numbers
// alike, so that the percentage stays what it is.
void ToNotification(std::uint64_t soFar, std::uint64_t total, std::uint32_t* soFar32,
                    std::uint32_t* total32) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  while (soFar > kMax || total > kMax) {
    soFar >>= 1;
    total >>= 1;
  }
  *soFar32 = static_cast<std::uint32_t>(soFar);
  *total32 = static_cast<std::uint32_t>(total);
}

void LogFileFailure(const std::u16string& path, int error) {
  platform::LogCause("package file " + platform::Utf16ToUtf8(path) + ": " +
                     platform::ErrorText(error));
}

}  // namespace

upgrade::HttpResult CFileDownloader::Download(std::u16string url, std::u16string destinationPath) {
  platform::File file;
  upgrade::HttpRequest request;
  request.url = platform::Utf16ToUtf8(url);
  request.onBody = [&](std::string_view piece) {
    if (!file.IsOpen()) file = platform::File::CreateAlways(destinationPath, platform::kAttrNormal);
    if (file.IsOpen() && file.Write(piece.data(), piece.size())) return true;
    LogFileFailure(destinationPath, errno);
    return false;
  };
  request.onProgress = [this](std::uint64_t soFar, std::uint64_t total) {
    std::uint32_t soFar32 = 0;
    std::uint32_t total32 = 0;
    ToNotification(soFar, total, &soFar32, &total32);
    OnProgress(soFar32, total32, 0, u"");
  };
  const upgrade::HttpResult result = upgrade::HttpGet(request);
  if (result != upgrade::HttpResult::Success) return result;
  // An empty resource never reached onBody; it is still written, as an empty file.
  if (!file.IsOpen()) file = platform::File::CreateAlways(destinationPath, platform::kAttrNormal);
  if (!file.IsOpen()) LogFileFailure(destinationPath, errno);
  if (!file.IsOpen()) return upgrade::HttpResult::ReceiverFailed;
  file.Close();
  return upgrade::HttpResult::Success;
}

void CFileDownloader::OnProgress(std::uint32_t bytesSoFar, std::uint32_t total,
                                 std::uint32_t /*statusCode*/, std::u16string_view /*statusText*/) {
  if (total == 0) return;
  // Division first, then the scaling: 29 of 100 gives 28, as 0.29 * 100.0 is just below 29.
  const double percent = static_cast<double>(bytesSoFar) / static_cast<double>(total) * 100.0;
  // At most 2^32 * 100, so the truncated value always fits 64 bits.
  const auto position = static_cast<std::int64_t>(percent);
  progressControl_.SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

bool DownloadPackage(CWnd& progressControl, std::u16string destinationPath) {
  CFileDownloader downloader(progressControl);
  return downloader.Download(platform::Utf8ToUtf16(upgrade::PackageUrl()),
                             std::move(destinationPath)) == upgrade::HttpResult::Success;
}
