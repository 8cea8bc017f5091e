#pragma once
// HTTP for the engine: the one place where transfers are set up. The manifest fetch and the
// package download both go through HttpGet, so the user agent, redirects, proxy handling and the
// limits that keep a dead or stalled server from hanging the wizard are decided here alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace upgrade {

// Sets up the HTTP library for the process. The program's main() calls it once, before any
// thread starts; false when the library cannot be initialised (every transfer then fails).
bool InitializeHttp();

enum class HttpResult {
  Success,         // a 2xx response (not 206) whose whole body reached the receiver
  SetupFailed,     // no transfer could be set up
  TransferFailed,  // unreachable, timed out, too slow, cut off, too many redirects, bad certificate
  ErrorStatus,     // the final status was not 2xx, or was 206; no body was delivered
  TooLarge,        // the body is longer than the request allows
  ReceiverFailed,  // the receiver refused a piece of the body (a write failed)
  Stopped,         // stopped from another thread through the request's TransferStop
};

// Stops a transfer from another thread: the user closing the window while the package downloads.
// Stop may come at any time, also before the transfer starts (which then fails at once) or after
// it has ended. A transfer under way ends within about a second with HttpResult::Stopped, also
// while it waits for a server that sends nothing.
class TransferStop {
 public:
  TransferStop() = default;
  TransferStop(const TransferStop&) = delete;
  TransferStop& operator=(const TransferStop&) = delete;

  // Any thread, any number of times.
  void Stop();
  bool IsStopped() const;

  // For the HTTP set-up, around a wait that only another thread can end: `interrupt` runs once,
  // on the stopping thread, when Stop comes between Arm and Disarm (at once when it came before
  // Arm). Disarm answers whether it ran; after Disarm it no longer can.
  void Arm(std::function<void()> interrupt);
  bool Disarm();

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  bool interrupted_ = false;
  std::function<void()> interrupt_;
};

// Limits on what a transfer may take. The values here are the program's own.
struct NetworkLimits {
  long connectSeconds = 15;  // to reach the server, name lookup included
  // A transfer that moves less than stallBytesPerSecond on average over stallSeconds is
  // abandoned: a server that goes silent or trickles a few bytes a second must not keep the
  // wizard waiting for ever. 1 KiB/s over 60 s: a package of a few MiB at that pace would take
  // hours, and an ordinary link that falls below it for a whole minute has gone.
  long stallBytesPerSecond = 1024;
  long stallSeconds = 60;
  // Whole-transfer limit for bounded requests (the manifest, fetched on the UI thread).
  long boundedTotalSeconds = 60;
  // The largest update package accepted: 4 GiB, far above any package for a card of this kind
  // and the most a FAT32 card can hold in one file. A larger announced length fails at once; a
  // body that grows past it fails when it does.
  std::uint64_t maxPackageBytes = std::uint64_t{4} << 30;
};

// Tests shorten the limits so that a stalled server is given up quickly, or lower the package
// limit. Not for the program.
void SetNetworkLimitsForTesting(const NetworkLimits& limits);
NetworkLimits CurrentNetworkLimits();

// Tests trust their own certificate authority (a PEM file) instead of the system's store; an
// empty path restores the system's store. Not for the program, which always uses the system's.
void TrustCertificateAuthorityForTesting(const std::string& caFile);
// The authority a test set, or empty for the system's store.
std::string TestCertificateAuthority();

#ifdef _WIN32
// A proxy that asks for a log-in (407) is answered with the user's own Windows logon, which
// WinINet gives silently; wine has none to give (it lacks NTLM), so its tests hand the
// credentials the system would give here. Empty names restore the system's. Not for the
// program, which never stores a password.
void SetProxyCredentialsForTesting(const std::string& user, const std::string& password);
#endif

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
  // When given, another thread may stop the transfer through it (not owned).
  TransferStop* stop = nullptr;
};

// A blocking GET. Redirects are followed (a few at most; from an https:// address only to other
// https:// addresses); the user's proxy settings are honoured (Linux: http_proxy, no_proxy, ...;
// Windows: the system's, with a proxy that asks for a log-in given the user's own logon, while
// a server that asks for one gets none and its 401 fails the transfer). An
// https:// server must show a certificate for its host name that the trusted store vouches for.
HttpResult HttpGet(const HttpRequest& request);

// The user agent sent with every request: the executable's file name without its extension.
const std::string& UserAgent();

}  // namespace upgrade
