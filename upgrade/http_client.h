#pragma once
// HTTP for the engine: the one place where transfers are set up. The manifest fetch and the
// package download both go through HttpGet, so the user agent, redirects, proxy handling and the
// limits that keep a dead or stalled server from hanging the wizard are decided here alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace upgrade {

// Sets up the HTTP library for the process. The program's main() calls it once, before any
// thread starts; false when the library cannot be initialised (every transfer then fails).
bool InitializeHttp();

enum class HttpResult {
  Success,         // a 2xx response (not 206) whose whole body reached the receiver
  SetupFailed,     // no transfer could be set up
  TransferFailed,  // unreachable, timed out, stalled, cut off, or too many redirects
  ErrorStatus,     // the final status was not 2xx, or was 206; no body was delivered
  TooLarge,        // the body is longer than the request allows
  ReceiverFailed,  // the receiver refused a piece of the body (a write failed)
};

// Limits on the time a transfer may take. The values here are the program's own.
struct NetworkTimeouts {
  long connectSeconds = 15;  // to reach the server, name lookup included
  // A transfer that moves less than one byte per second for this long is abandoned: a server
  // that accepts the connection and then goes silent must not block forever. The library
  // averages the speed over a few seconds, so the end comes that much later.
  long stallSeconds = 30;
  // Whole-transfer limit for bounded requests (the manifest, fetched on the UI thread).
  long boundedTotalSeconds = 60;
};

// Tests shorten the limits so that a stalled server is given up quickly. Not for the program.
void SetNetworkTimeoutsForTesting(const NetworkTimeouts& timeouts);
NetworkTimeouts CurrentNetworkTimeouts();

struct HttpRequest {
  std::string url;
  // 0: no limit. Otherwise a body longer than this fails with TooLarge.
  std::uint64_t maxBodyBytes = 0;
  // Applies boundedTotalSeconds to the whole transfer (for small answers awaited by the UI).
  bool boundedTotalTime = false;
  // Receives the body of a 2xx response, piece by piece, in order; false aborts the transfer.
  std::function<bool(std::string_view piece)> onBody;
  // Called on the calling thread with (bytes so far, total) whenever either changes during a 2xx
  // response; total is 0 while the server has not announced the size. May be empty.
  std::function<void(std::uint64_t soFar, std::uint64_t total)> onProgress;
};

// A blocking GET. Redirects are followed (a few at most); the user's proxy environment
// (http_proxy, no_proxy, ...) is honoured.
HttpResult HttpGet(const HttpRequest& request);

// The user agent sent with every request: the executable's file name without its extension.
const std::string& UserAgent();

}  // namespace upgrade
