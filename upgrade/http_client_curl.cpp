#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "upgrade/http_cause.h"
#include "upgrade/http_client.h"
#include "upgrade/http_shared.h"

namespace upgrade {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The state of one transfer, seen by the library's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  std::uint64_t received = 0;
  // When the transfer began, and when the last bytes of the answer came (0: none yet).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastBytes{};
  std::uint64_t lastSoFar = 0;
  std::uint64_t lastTotal = 0;
  bool reportedAny = false;
  std::optional<HttpResult> abortReason;  // why a callback stopped the transfer
};

long ResponseStatus(CURL* handle) {
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

std::size_t ReceiveBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  constexpr std::size_t kAbort = 0;
  if (length == 0) return 0;
  if (transfer.request->stop != nullptr && transfer.request->stop->IsStopped()) {
    transfer.abortReason = HttpResult::Stopped;
    return kAbort;
  }
  // An error page is never handed on as the resource.
  if (!IsSuccessStatus(ResponseStatus(transfer.handle))) {
    transfer.abortReason = HttpResult::ErrorStatus;
    return kAbort;
  }
  const std::uint64_t limit = transfer.request->maxBodyBytes;
  if (limit != 0 && (transfer.received > limit || length > limit - transfer.received)) {
    transfer.abortReason = HttpResult::TooLarge;
    return kAbort;
  }
  transfer.received += length;
  transfer.lastBytes = std::chrono::steady_clock::now();
  try {
    if (transfer.request->onBody && !transfer.request->onBody(std::string_view(data, length))) {
      transfer.abortReason = HttpResult::ReceiverFailed;
      return kAbort;
    }
  } catch (...) {
    transfer.abortReason = HttpResult::ReceiverFailed;
    return kAbort;
  }
  return length;
}

int ReportProgress(void* context, curl_off_t downloadTotal, curl_off_t downloadNow,
                   curl_off_t /*uploadTotal*/, curl_off_t /*uploadNow*/) {
  auto& transfer = *static_cast<Transfer*>(context);
  constexpr int kContinue = 0;
  constexpr int kAbort = 1;
  // The library calls in about once a second also while nothing arrives (connecting, a silent
  // server), so a stop is seen within a second.
  if (transfer.request->stop != nullptr && transfer.request->stop->IsStopped()) {
    transfer.abortReason = HttpResult::Stopped;
    return kAbort;
  }
  if (!transfer.request->onProgress || !IsSuccessStatus(ResponseStatus(transfer.handle))) {
    return kContinue;
  }
  const auto soFar = static_cast<std::uint64_t>(downloadNow < 0 ? 0 : downloadNow);
  const auto total = static_cast<std::uint64_t>(downloadTotal < 0 ? 0 : downloadTotal);
  // The library also calls in while nothing moves; only changes are passed on.
  if (transfer.reportedAny && soFar == transfer.lastSoFar && total == transfer.lastTotal) {
    return kContinue;
  }
  transfer.reportedAny = true;
  transfer.lastSoFar = soFar;
  transfer.lastTotal = total;
  try {
    transfer.request->onProgress(soFar, total);
  } catch (...) {
    transfer.abortReason = HttpResult::ReceiverFailed;
    return kAbort;
  }
  return kContinue;
}

// Every handle gets the same policy; only the per-request values differ.
bool Configure(CURL* handle, const HttpRequest& request, Transfer& transfer) {
  const NetworkLimits current = CurrentNetworkLimits();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirect never takes a secure request back to plain HTTP.
  const bool secure = request.url.starts_with("https://");
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Without CURLOPT_CAINFO the library uses the system's store of trusted authorities.
  if (const std::string caFile = TestCertificateAuthority(); !caFile.empty()) {
    set(CURLOPT_CAINFO, caFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (!UserAgent().empty()) set(CURLOPT_USERAGENT, UserAgent().c_str());
  // No CURLOPT_PROXY: the library then takes the user's proxy from http_proxy, https_proxy,
  // all_proxy and no_proxy, as every other command-line HTTP client does.
  set(CURLOPT_NOSIGNAL, 1L);  // transfers run on the worker thread too
  set(CURLOPT_CONNECTTIMEOUT, current.connectSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, current.stallBytesPerSecond);
  set(CURLOPT_LOW_SPEED_TIME, current.stallSeconds);
  if (request.boundedTotalTime) set(CURLOPT_TIMEOUT, current.boundedTotalSeconds);
  if (request.maxBodyBytes != 0 && request.maxBodyBytes <= static_cast<std::uint64_t>(LLONG_MAX)) {
    // Refuses an announced length over the limit before any of the body is read.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  }
  set(CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferBytes));
  set(CURLOPT_WRITEFUNCTION, &ReceiveBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &ReportProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  return ok;
}

// Answers `result`, first writing its cause to the log when it is a failure.
HttpResult Logged(const HttpRequest& request, HttpResult result, CURL* handle, CURLcode code,
                  const char* errorText) {
  std::string transportError = curl_easy_strerror(code);
  if (errorText != nullptr && errorText[0] != '\0') {
    transportError += std::string(" (") + errorText + ")";
  }
  return LoggedHttpResult(request, result, handle != nullptr ? ResponseStatus(handle) : 0,
                          transportError);
}

}  // namespace

bool InitializeHttp() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return initialised;
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

HttpResult HttpGet(const HttpRequest& request) {
  CurlHandle handle(curl_easy_init());
  if (!handle) return Logged(request, HttpResult::SetupFailed, nullptr, CURLE_OK, nullptr);
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.request = &request;
  char errorText[CURL_ERROR_SIZE] = "";
  if (!Configure(handle.get(), request, transfer) ||
      curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, errorText) != CURLE_OK) {
    return Logged(request, HttpResult::SetupFailed, nullptr, CURLE_OK, nullptr);
  }

  if (request.stop != nullptr && request.stop->IsStopped()) {
    return Logged(request, HttpResult::Stopped, nullptr, CURLE_OK, nullptr);
  }
  const CURLcode code = curl_easy_perform(handle.get());
  auto result = [&](HttpResult value) {
    return Logged(request, value, handle.get(), code, errorText);
  };
  if (transfer.abortReason) return result(*transfer.abortReason);
  if (code == CURLE_FILESIZE_EXCEEDED) return result(HttpResult::TooLarge);
  // A time limit: which of them, in the words both hosts use.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    const NetworkLimits limits = CurrentNetworkLimits();
    const auto now = std::chrono::steady_clock::now();
    const auto since = [&](std::chrono::steady_clock::time_point at) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(now - at).count();
    };
    std::string why = SlowWords(limits.stallBytesPerSecond, limits.stallSeconds);
    if (request.boundedTotalTime && since(transfer.started) >= limits.boundedTotalSeconds * 1000) {
      why = BoundWords(limits.boundedTotalSeconds);
    } else if (since(transfer.lastBytes.time_since_epoch().count() == 0 ? transfer.started
                                                                        : transfer.lastBytes) +
                   100 >=
               limits.stallSeconds * 1000) {
      why = StallWords(limits.stallSeconds);
    }
    return LoggedHttpResult(request, HttpResult::TransferFailed, ResponseStatus(handle.get()), why);
  }
  // A redirect the protocols allowed for it do not cover: said in the program's own words.
  if (char* target = nullptr;
      code == CURLE_UNSUPPORTED_PROTOCOL &&
      curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
      target != nullptr) {
    char* from = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &from);
    if (std::string why = RedirectRefusal(from != nullptr ? from : request.url, target);
        !why.empty()) {
      return LoggedHttpResult(request, HttpResult::TransferFailed, ResponseStatus(handle.get()),
                              why);
    }
  }
  if (code != CURLE_OK) return result(HttpResult::TransferFailed);
  // An error response with an empty body never reached the receiver; its status decides here.
  if (!IsSuccessStatus(ResponseStatus(handle.get()))) return result(HttpResult::ErrorStatus);
  return HttpResult::Success;
}

}  // namespace upgrade
