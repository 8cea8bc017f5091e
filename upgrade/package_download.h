#pragma once
// The package download: fetches the update package from the update server into a local file and
// shows the transfer's progress in percent on the downloading page's progress bar.

#include <cstdint>
#include <string>
#include <string_view>

#include "upgrade/http_client.h"

class CWnd;

// Turns the transfer's progress notifications into bar positions. Bound to one progress control
// (not owned) for the length of one blocking transfer; keeps no other state.
class CFileDownloader {
 public:
  explicit CFileDownloader(CWnd& progressControl) : progressControl_(progressControl) {}
  CFileDownloader(const CFileDownloader&) = delete;
  CFileDownloader& operator=(const CFileDownloader&) = delete;

  // Downloads `url` to `destinationPath` (a system path such as "/tmp/x/zulp.zip" or
  // "E:\zulp.zip"), blocking until the transfer has ended; OnProgress runs on the calling thread
  // meanwhile. The destination is created (replacing a file of that name) only once a 2xx
  // response starts to arrive, so an error page never lands there. Success only for a complete
  // transfer; a transfer cut off midway leaves the partial file behind.
  upgrade::HttpResult Download(std::u16string url, std::u16string destinationPath);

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
// moving `progressControl` by percent. True only when the whole package was written there.
// Runs on the upgrade worker; the positions are sent synchronously to the control's thread.
// Nothing is retried.
bool DownloadPackage(CWnd& progressControl, std::u16string destinationPath);
