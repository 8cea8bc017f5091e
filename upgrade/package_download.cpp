#include "upgrade/package_download.h"

#include <limits>

#include "framework/core/messages.h"
#include "framework/core/wnd.h"
#include "platform/log.h"
#include "platform/text.h"
#include "upgrade/package_digest.h"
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

void LogFileFailure(std::u16string_view path, const platform::SystemError& error) {
  platform::LogCause("package file " + platform::Utf16ToUtf8(path) + ": " + error.text);
}

// The outcome of the transfer, and the checks once the body is complete.
// `digest` is there when the manifest named a checksum.
upgrade::DownloadResult Finish(upgrade::HttpResult transfer, bool written, platform::TempFile& file,
                               std::u16string_view destinationPath,
                               std::optional<upgrade::BackgroundSha256>& digest,
                               const std::optional<std::string>& expectedSha256) {
  using upgrade::DownloadResult;
  using upgrade::HttpResult;
  if (transfer == HttpResult::Stopped) return DownloadResult::Stopped;
  if (transfer == HttpResult::TooLarge) return DownloadResult::TooLarge;
  if (transfer == HttpResult::ReceiverFailed && !written) return DownloadResult::CannotWrite;
  if (transfer != HttpResult::Success) return DownloadResult::TransferFailed;
  // An empty resource never reached onBody; it is still written, as an empty file.
  platform::SystemError cause;
  if (!file.IsOpen()) file = platform::TempFile::Create(destinationPath, &cause);
  if (!file.IsOpen()) {
    LogFileFailure(destinationPath, cause);
    return DownloadResult::CannotWrite;
  }
  if (!digest) return DownloadResult::Success;
  // An empty expected value (a malformed element) matches nothing.
  if (const std::string actual = digest->HexDigest(); actual != *expectedSha256) {
    platform::LogCause("package checksum: SHA-256 " + actual + ", the manifest names " +
                       (expectedSha256->empty() ? std::string("no valid one") : *expectedSha256));
    return DownloadResult::ChecksumMismatch;
  }
  return DownloadResult::Success;
}

}  // namespace

upgrade::DownloadResult CFileDownloader::Download(std::u16string url,
                                                  std::u16string destinationPath,
                                                  const std::optional<std::string>& expectedSha256,
                                                  platform::TempFile* downloaded,
                                                  upgrade::TransferStop* stop) {
  using upgrade::DownloadResult;
  platform::TempFile file;
  // Hashed as the package arrives, beside the transfer; only when there is something to check.
  std::optional<upgrade::BackgroundSha256> digest;
  if (expectedSha256) digest.emplace();
  bool written = true;
  upgrade::HttpRequest request;
  request.url = platform::Utf16ToUtf8(url);
  request.maxBodyBytes = upgrade::CurrentNetworkLimits().maxPackageBytes;
  request.stop = stop;
  request.onBody = [&](std::string_view piece) {
    platform::SystemError cause;
    if (!file.IsOpen()) file = platform::TempFile::Create(destinationPath, &cause);
    written = file.IsOpen() && file.Write(piece.data(), piece.size(), &cause);
    if (!written) LogFileFailure(destinationPath, cause);
    return written && (!digest || digest->Update(piece));
  };
  request.onProgress = [this](std::uint64_t soFar, std::uint64_t total) {
    std::uint32_t soFar32 = 0;
    std::uint32_t total32 = 0;
    ToNotification(soFar, total, &soFar32, &total32);
    OnProgress(soFar32, total32, 0, u"");
  };
  const DownloadResult result =
      Finish(upgrade::HttpGet(request), written, file, destinationPath, digest, expectedSha256);
  if (result != DownloadResult::Success) {
    file.Remove();
    return result;
  }
  if (downloaded != nullptr) *downloaded = std::move(file);
  return DownloadResult::Success;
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

bool DownloadPackage(CWnd& progressControl, std::u16string destinationPath,
                     const std::optional<std::string>& expectedSha256,
                     platform::TempFile* downloaded, upgrade::TransferStop* stop) {
  CFileDownloader downloader(progressControl);
  return downloader.Download(platform::Utf8ToUtf16(upgrade::PackageUrl()),
                             std::move(destinationPath), expectedSha256, downloaded,
                             stop) == upgrade::DownloadResult::Success;
}
