#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/text.h"
#include "platform/win32/system.h"
#include "upgrade/http_client.h"
// WinINet's declarations build on those of <windows.h>.
#include <wininet.h>

namespace upgrade {
namespace {

// Receive buffer per read: large enough that a fast local transfer does not turn into tens of
// thousands of progress notifications, each of which waits for the UI thread.
constexpr DWORD kReceiveBufferBytes = 256 * 1024;

struct InternetCloser {
  void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// 206 (partial content) is refused too: no range is ever asked for.
bool IsSuccessStatus(DWORD status) {
  return status >= 200 && status <= 299 && status != 206;
}

std::optional<DWORD> ResponseStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr)) {
    return std::nullopt;
  }
  return status;
}

// The announced length, or 0 when the server gives none (or one that does not parse).
std::uint64_t ContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return 0;
  std::uint64_t length = 0;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (*c < L'0' || *c > L'9' || length > (UINT64_MAX - 9) / 10) return 0;
    length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
  }
  return length;
}

std::string ComputeUserAgent() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::u16string name(reinterpret_cast<const char16_t*>(buffer), length);
  if (const auto slash = name.find_last_of(u"\\/"); slash != std::u16string::npos) {
    name.erase(0, slash + 1);
  }
  // "pelmo-upgrader.exe" -> "pelmo-upgrader"; a leading dot is part of the name.
  if (const auto dot = name.rfind(u'.'); dot != std::u16string::npos && dot > 0) name.erase(dot);
  return platform::Utf16ToUtf8(name);
}

bool IsHttpUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// A session per transfer, so that each gets the limits in force when it starts. The user's
// proxy comes from the system's settings (INTERNET_OPEN_TYPE_PRECONFIG).
UniqueInternet OpenSession(const NetworkLimits& limits) {
  const std::u16string agent = platform::Utf8ToUtf16(UserAgent());
  UniqueInternet session(InternetOpenW(reinterpret_cast<const wchar_t*>(agent.c_str()),
                                       INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return nullptr;
  // A receive that waits longer than the stall limit fails: a server that accepts the connection
  // and then goes silent cannot block the transfer forever.
  DWORD connectMs = static_cast<DWORD>(limits.connectSeconds * 1000);
  DWORD stallMs = static_cast<DWORD>(limits.stallSeconds * 1000);
  if (!InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs,
                          sizeof connectMs) ||
      !InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &stallMs,
                          sizeof stallMs) ||
      !InternetSetOptionW(session.get(), INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &stallMs,
                          sizeof stallMs)) {
    return nullptr;
  }
  return session;
}

// Answers `result`, first writing its cause to the log when it is a failure.
HttpResult Logged(const HttpRequest& request, HttpResult result, DWORD status = 0,
                  DWORD error = 0) {
  if (result == HttpResult::Success) return result;
  std::string cause = "GET " + request.url + ": ";
  if (result == HttpResult::ErrorStatus) {
    cause += "HTTP " + std::to_string(status);
  } else if (result == HttpResult::TooLarge) {
    cause += "the answer is longer than " + std::to_string(request.maxBodyBytes) + " bytes";
  } else if (result == HttpResult::ReceiverFailed) {
    cause += "the answer could not be stored";
  } else if (result == HttpResult::SetupFailed) {
    cause += "the transfer could not be set up";
  } else {
    cause += "WinINet error " + std::to_string(error);
  }
  platform::LogCause(cause);
  return result;
}

}  // namespace

bool InitializeHttp() {
  return true;  // WinINet needs no process-wide set-up; each transfer opens its own session.
}

const std::string& UserAgent() {
  static const std::string agent = ComputeUserAgent();
  return agent;
}

HttpResult HttpGet(const HttpRequest& request) {
  DWORD status = 0;
  auto failed = [&](HttpResult result) {
    return Logged(request, result, status,
                  result == HttpResult::TransferFailed ? GetLastError() : 0);
  };
  if (!IsHttpUrl(request.url)) return failed(HttpResult::SetupFailed);
  const NetworkLimits limits = CurrentNetworkLimits();
  // WinINet checks certificates against the system's store only, so a transfer over https fails
  // while a test's own authority is set.
  if (!TestCertificateAuthority().empty() && request.url.rfind("https://", 0) == 0) {
    return failed(HttpResult::SetupFailed);
  }
  const UniqueInternet session = OpenSession(limits);
  if (!session) return failed(HttpResult::SetupFailed);
  const std::u16string url = platform::Utf8ToUtf16(request.url);
  const ULONGLONG started = GetTickCount64();
  // Redirects are followed by WinINet itself; nothing is taken from or written to its cache.
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_COOKIES |
                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH;
  const UniqueInternet connection(InternetOpenUrlW(
      session.get(), reinterpret_cast<const wchar_t*>(url.c_str()), nullptr, 0, flags, 0));
  if (!connection) return failed(HttpResult::TransferFailed);
  const std::optional<DWORD> answered = ResponseStatus(connection.get());
  if (!answered) return failed(HttpResult::TransferFailed);
  status = *answered;
  // An error page is never handed on as the resource.
  if (!IsSuccessStatus(status)) return failed(HttpResult::ErrorStatus);

  const std::uint64_t total = ContentLength(connection.get());
  const std::uint64_t limit = request.maxBodyBytes;
  if (limit != 0 && total > limit) return failed(HttpResult::TooLarge);
  const ULONGLONG boundMs = static_cast<ULONGLONG>(limits.boundedTotalSeconds) * 1000;

  // Too slow: less than stallBytesPerSecond on average over a window of stallSeconds.
  const ULONGLONG stallWindowMs = static_cast<ULONGLONG>(limits.stallSeconds) * 1000;
  const std::uint64_t stallWindowBytes = static_cast<std::uint64_t>(limits.stallBytesPerSecond) *
                                         static_cast<std::uint64_t>(limits.stallSeconds);
  ULONGLONG windowStart = GetTickCount64();
  std::uint64_t windowBytes = 0;

  std::vector<char> buffer(kReceiveBufferBytes);
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  bool reportedAny = false;
  try {
    for (;;) {
      if (request.onProgress && (!reportedAny || received != reported)) {
        request.onProgress(received, total);
        reportedAny = true;
        reported = received;
      }
      if (request.boundedTotalTime && GetTickCount64() - started > boundMs) {
        return failed(HttpResult::TransferFailed);
      }
      // InternetReadFile returns only once the whole request is filled (or the body ends), so
      // it is asked for what has arrived: the progress and the limits then follow the transfer
      // as it goes. The query waits for data, up to the receive timeout; 0 is the body's end.
      DWORD available = 0;
      if (!InternetQueryDataAvailable(connection.get(), &available, 0, 0)) {
        return failed(HttpResult::TransferFailed);
      }
      if (available == 0) break;
      DWORD got = 0;
      if (!InternetReadFile(connection.get(), buffer.data(),
                            std::min<DWORD>(available, kReceiveBufferBytes), &got)) {
        return failed(HttpResult::TransferFailed);
      }
      if (got == 0) break;
      windowBytes += got;
      if (const ULONGLONG now = GetTickCount64(); now - windowStart >= stallWindowMs) {
        if (windowBytes < stallWindowBytes) return failed(HttpResult::TransferFailed);
        windowStart = now;
        windowBytes = 0;
      }
      if (limit != 0 && (received > limit || got > limit - received))
        return failed(HttpResult::TooLarge);
      received += got;
      if (request.onBody && !request.onBody(std::string_view(buffer.data(), got))) {
        return failed(HttpResult::ReceiverFailed);
      }
    }
  } catch (...) {
    return failed(HttpResult::ReceiverFailed);
  }
  // A body shorter than announced was cut off.
  if (total != 0 && received != total) return failed(HttpResult::TransferFailed);
  return HttpResult::Success;
}

}  // namespace upgrade
