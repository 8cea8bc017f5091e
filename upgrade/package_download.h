#pragma once
// The package download: fetches the update package from the update server into a local file and
// shows the transfer's progress in percent on the downloading page's progress bar.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/temp.h"
#include "upgrade/http_client.h"

class CWnd;

namespace upgrade {

// How a download ended.
enum class DownloadResult {
  Success,           // the whole package is in the file (and matches the checksum, when given)
  TransferFailed,    // unreachable, an error status, too slow, cut off, a refused certificate
  TooLarge,          // longer than NetworkLimits::maxPackageBytes, announced or as it arrived
  CannotWrite,       // the package file could not be made or written to (e.g. a full disk)
  ChecksumMismatch,  // the package arrived whole, but its SHA-256 is not the manifest's
  Stopped,           // stopped from another thread (the window closed) before it was complete
};

}  // namespace upgrade

// Turns the transfer's progress notifications into bar positions. Bound to one progress control
// (not owned) for the length of one blocking transfer; keeps no other state.
class CFileDownloader {
 public:
  explicit CFileDownloader(CWnd& progressControl) : progressControl_(progressControl) {}
  CFileDownloader(const CFileDownloader&) = delete;
  CFileDownloader& operator=(const CFileDownloader&) = delete;

  // Downloads `url` to `destinationPath` (a system path such as "/tmp/x/zulp.zip" or
  // "E:\zulp.zip"), blocking until the transfer has ended; OnProgress runs on the calling thread
  // meanwhile. The destination is made afresh as a platform::TempFile (replacing whatever had the
  // name, never writing through a link) only once a 2xx response starts to arrive, so an error
  // page never lands there. The package's SHA-256 is computed as it arrives; with
  // `expectedSha256` it must be that one. Success only for a complete transfer; on any failure
  // the partial file is removed. On success `*downloaded` (when given) receives the open file.
  // `stop`, when given, lets another thread end the transfer early (Stopped).
  upgrade::DownloadResult Download(std::u16string url, std::u16string destinationPath,
                                   const std::optional<std::string>& expectedSha256,
                                   platform::TempFile* downloaded,
                                   upgrade::TransferStop* stop = nullptr);

  // One progress notification: bytes so far and the total, 0 while the size is unknown. With a
  // total, sends the position soFar / total * 100.0, truncated toward zero, to the control as
  // PBM_SETPOS, unclamped (more bytes than announced give more than 100). Status code and text
  // are ignored. The transfer always goes on.
  void OnProgress(std::uint32_t bytesSoFar, std::uint32_t total, std::uint32_t statusCode,
                  std::u16string_view statusText);

 private:
  CWnd& progressControl_;
};

// Downloads the update package ("/upgrade/zulp.zip" on the update server) to `destinationPath`,
// moving `progressControl` by percent. True only when the whole package was written there and,
// when the server's manifest named a checksum (`expectedSha256`), the package has that SHA-256.
// On failure no package file is left. `downloaded`, when given, receives the open file, so that
// the installation can read the very file that was downloaded (TempFile::OpenReader). Runs on the
// upgrade worker; the positions are sent synchronously to the control's thread. Nothing is
// retried. Through `stop` another thread can end the download within about a second (false,
// the partial package removed).
bool DownloadPackage(CWnd& progressControl, std::u16string destinationPath,
                     const std::optional<std::string>& expectedSha256 = std::nullopt,
                     platform::TempFile* downloaded = nullptr,
                     upgrade::TransferStop* stop = nullptr);
