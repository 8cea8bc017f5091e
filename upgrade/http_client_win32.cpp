#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"
#include "upgrade/http_cause.h"
#include "upgrade/http_client.h"
#include "upgrade/http_shared.h"
// WinINet's declarations build on those of <windows.h>.
#include <process.h>
#include <wininet.h>

namespace upgrade {
namespace {

std::mutex proxyCredentialsMutex;
std::wstring proxyUser;
std::wstring proxyPassword;

// The tests' stand-in for the system's logon, if any: user and password.
std::pair<std::wstring, std::wstring> TestProxyCredentials() {
  std::lock_guard lock(proxyCredentialsMutex);
  return {proxyUser, proxyPassword};
}

std::wstring WideOf(const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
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

bool IsHttpUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The owner of a WinINet handle.
struct InternetCloser {
  void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// The handles of one transfer, innermost last: closed innermost first.
struct TransferHandles {
  UniqueInternet session;
  UniqueInternet connection;
  UniqueInternet request;
};

unsigned __stdcall CloseTransferHandles(void* param) {
  delete static_cast<TransferHandles*>(param);
  return 0;
}

// How long the end of a transfer waits for its handles to close.
constexpr DWORD kCloseWaitMs = 2000;

// Closing a request makes WinINet first read what is left of its answer, so that the connection
// can serve the next request; an answer that never ends keeps that close from returning. The
// handles are therefore closed on a thread of their own, waited for at most kCloseWaitMs: the
// close of an abandoned transfer may go on behind the program's back, touching nothing of it.
class Transfer {
 public:
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    auto* handles = new (std::nothrow) TransferHandles(std::move(handles_));
    if (handles == nullptr) return;  // handles_ still holds them, closed here
    const platform::win32::UniqueHandle thread(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &CloseTransferHandles, handles, 0, nullptr)));
    if (thread) {
      WaitForSingleObject(thread.get(), kCloseWaitMs);
    } else {
      CloseTransferHandles(handles);
    }
  }
  TransferHandles& handles() { return handles_; }

 private:
  TransferHandles handles_;
};

// What a blocking WinINet call shares with the thread it runs on: its results and the receive
// buffer. Whichever of the two lets go last deletes it, so that a call the transfer has stopped
// waiting for touches nothing else when it returns.
struct CallState {
  std::mutex mutex;
  std::function<void(CallState&)> next;  // the call to run; empty: the thread is to end
  platform::win32::UniqueHandle ready;   // set when `next` is there to be taken
  platform::win32::UniqueHandle done;    // set when the call has returned
  std::atomic<int> holders{2};
  std::vector<char> buffer;
  DWORD available = 0;
  DWORD got = 0;
  BOOL ok = FALSE;
  DWORD error = 0;  // GetLastError of a call that failed
};

void Release(CallState* state) {
  if (--state->holders == 0) delete state;
}

unsigned __stdcall RunCalls(void* param) {
  auto* state = static_cast<CallState*>(param);
  for (;;) {
    WaitForSingleObject(state->ready.get(), INFINITE);
    std::function<void(CallState&)> call;
    {
      std::lock_guard lock(state->mutex);
      call = std::move(state->next);
      state->next = nullptr;
    }
    if (!call) break;
    call(*state);
    SetEvent(state->done.get());
  }
  Release(state);
  return 0;
}

// Runs the transfer's blocking calls (the send, which waits for the answer's headers, and each
// read) on a thread of its own, while the transfer's thread waits for the call or for the stop,
// whichever comes first: wine goes on waiting in a read on a silent server until the receive
// time-out even once its request handle is closed. A call given up on ends by itself.
class BlockingCalls {
 public:
  explicit BlockingCalls(HANDLE stopped) : stopped_(stopped) {}
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;
  ~BlockingCalls() {
    if (state_ == nullptr) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->next = nullptr;
    }
    SetEvent(state_->ready.get());  // the thread ends once its call (if any) has returned
    Release(state_);
  }

  bool Start() {
    auto* state = new (std::nothrow) CallState;
    if (state == nullptr) return false;
    state->ready.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    state->done.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const platform::win32::UniqueHandle thread(
        state->ready != nullptr && state->done != nullptr
            ? reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &RunCalls, state, 0, nullptr))
            : nullptr);
    if (!thread) {
      delete state;
      return false;
    }
    state->buffer.resize(kReceiveBufferBytes);
    state_ = state;
    return true;
  }

  // Runs `call` on the calls' thread. False when the stop came first: the call then goes on by
  // itself, so it must take everything it uses by value or from the state.
  bool Run(std::function<void(CallState&)> call) {
    {
      std::lock_guard lock(state_->mutex);
      state_->next = std::move(call);
    }
    SetEvent(state_->ready.get());
    HANDLE waits[] = {state_->done.get(), stopped_};
    const DWORD count = stopped_ != nullptr ? 2 : 1;
    return WaitForMultipleObjects(count, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
  }

  CallState& state() { return *state_; }

 private:
  HANDLE stopped_;
  CallState* state_ = nullptr;
};

unsigned __stdcall CloseRequestHandle(void* param) {
  InternetCloseHandle(static_cast<HINTERNET>(param));
  return 0;
}

// Lets the request's TransferStop end the transfer's wait: it sets the event that the wait for a
// blocking call watches, and closes the request handle, which ends the call itself on Windows.
// The close runs on a thread of its own, so that the stopping thread (the UI) never waits for
// it; a handle closed so is not closed again.
class StopInterrupt {
 public:
  StopInterrupt(TransferStop* stop, TransferHandles& handles) : stop_(stop), handles_(handles) {
    if (stop_ != nullptr) stopped_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  StopInterrupt(const StopInterrupt&) = delete;
  StopInterrupt& operator=(const StopInterrupt&) = delete;
  ~StopInterrupt() {
    // Closed by the stop already: the owner lets go of it without closing it again.
    if (stop_ != nullptr && stop_->Disarm()) static_cast<void>(handles_.request.release());
  }
  // Set once the stop has come (nullptr without a stop).
  HANDLE Event() const { return stopped_.get(); }
  // Once the request handle exists.
  void Arm() {
    if (stop_ == nullptr || !handles_.request) return;
    stop_->Arm([request = handles_.request.get(), stopped = stopped_.get()] {
      if (stopped != nullptr) SetEvent(stopped);
      if (const platform::win32::UniqueHandle thread(reinterpret_cast<HANDLE>(
              _beginthreadex(nullptr, 0, &CloseRequestHandle, request, 0, nullptr)));
          !thread) {
        InternetCloseHandle(request);
      }
    });
  }

 private:
  TransferStop* stop_;
  TransferHandles& handles_;
  platform::win32::UniqueHandle stopped_;
};

// A receive that waits longer than the stall limit fails: a server that accepts the connection
// and then goes silent cannot block the transfer forever. Windows takes the limits from the
// session; wine only from the connection and the request, so every handle is given them.
bool SetTimeouts(HINTERNET handle, const NetworkLimits& limits) {
  DWORD connectMs = static_cast<DWORD>(limits.connectSeconds * 1000);
  DWORD stallMs = static_cast<DWORD>(limits.stallSeconds * 1000);
  return InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs,
                            sizeof connectMs) &&
         InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &stallMs, sizeof stallMs) &&
         InternetSetOptionW(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &stallMs, sizeof stallMs);
}

// The parts of an http:// or https:// URL that a request is made from.
struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  bool secure = false;
};

std::optional<UrlParts> CrackUrl(const std::u16string& url) {
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;  // non-zero: answer where each part is in the URL
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  const std::wstring wide(url.begin(), url.end());
  if (!InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
    return std::nullopt;
  }
  UrlParts cracked;
  cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  cracked.port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) cracked.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    cracked.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  }
  if (cracked.path.empty()) cracked.path = L"/";
  cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return cracked;
}

constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT

// The program's own words for the WinINet and socket errors that users meet, for a system that
// has none for them (wine words few of WinINet's codes); null for the others.
const char* OwnWordsFor(DWORD error) {
  switch (error) {
    case kSocketTimedOut:
    case ERROR_INTERNET_TIMEOUT:
      return "the server did not answer in time";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "the server could not be reached";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return "the connection with the server was closed";
    case ERROR_INTERNET_CONNECTION_RESET:
      return "the connection with the server was reset";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be understood";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "the server's certificate is for another host";
    case ERROR_INTERNET_INVALID_CA:
      return "the server's certificate is vouched for by no trusted authority";
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return "the server's certificate is not valid";
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return "whether the server's certificate was revoked could not be checked";
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return "the server's certificate was revoked";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "the secure connection could not be set up";
    default:
      return nullptr;
  }
}

// The system's words for a WinINet or socket error, with its code as the curl build gives its own;
// ours where the system has none.
std::string TransportError(DWORD error) {
  if (error == 0) return "the transfer failed";
  std::string text = platform::SystemErrorOf(error).text;
  const std::string code = std::to_string(error);
  // Without a text of its own the code stands alone (SystemErrorOf's "error <code>").
  if (text.ends_with(code)) {
    const char* own = OwnWordsFor(error);
    if (own == nullptr) return text;
    text = own;
  }
  return text + " (" + code + ")";
}

// What a transfer holds from the opening of its session to its end: the handles, the stop's way
// in to a blocking call and the thread that runs those calls. Destroyed in the reverse order: the
// calls' thread is let go first, then the stop disarmed, then the handles closed.
struct OpenTransfer {
  explicit OpenTransfer(TransferStop* stop)
      : interrupt(stop, transfer.handles()), calls(interrupt.Event()) {}
  Transfer transfer;
  StopInterrupt interrupt;
  BlockingCalls calls;
};

// One GET over WinINet, in the steps that Run takes in order. Each step answers Success to go on,
// or the result that ends the transfer, its cause written to the log.
class WinInetGet {
 public:
  explicit WinInetGet(const HttpRequest& request) : request_(request) {}
  WinInetGet(const WinInetGet&) = delete;
  WinInetGet& operator=(const WinInetGet&) = delete;

  // Checks the request; opens the handles and sends the request, again once the proxy asks for
  // a log-in and for each redirect that may be followed; reads the answer's status and length,
  // receives the body and checks that it came whole.
  HttpResult Run() {
    HttpResult result = CheckRequest();
    for (bool again = true; result == HttpResult::Success && again;) {
      result = Open();
      if (result == HttpResult::Success) result = Send();
      if (result == HttpResult::Success) result = TakeProxyLogin(&again);
      if (result == HttpResult::Success && !again) result = TakeRedirect(&again);
    }
    if (result == HttpResult::Success) result = ReadStatusAndLength();
    if (result == HttpResult::Success) result = ReceiveBody();
    if (result == HttpResult::Success) result = CheckEnd();
    return result;
  }

 private:
  // Checks the request before any handle is opened: an http:// or https:// URL that WinINet can
  // take apart, and no stop yet.
  HttpResult CheckRequest() {
    if (!IsHttpUrl(request_.url)) return Failed(HttpResult::SetupFailed);
    limits_ = CurrentNetworkLimits();
    // WinINet checks certificates against the system's store only, so a transfer over https fails
    // while a test's own authority is set.
    if (!TestCertificateAuthority().empty() && request_.url.rfind("https://", 0) == 0) {
      return Failed(HttpResult::SetupFailed);
    }
    current_ = request_.url;
    url_ = CrackUrl(platform::Utf8ToUtf16(current_));
    if (!url_) return Failed(HttpResult::SetupFailed);
    if (Stopped()) return Failed(HttpResult::Stopped);
    return HttpResult::Success;
  }

  // Opens the session (the user's proxy from the system's settings, INTERNET_OPEN_TYPE_PRECONFIG),
  // the connection and the request, each with the limits, and starts the thread that runs the
  // blocking calls. A session per transfer, so that each gets the limits in force when it starts.
  // The whole-transfer bound counts from the first opening. The handles of an earlier request
  // (one that answered with a redirect) are closed first.
  HttpResult Open() {
    if (!open_) started_ = GetTickCount64();
    open_.reset();
    open_.reset(new (std::nothrow) OpenTransfer(request_.stop));
    if (!open_ || !open_->calls.Start()) return Failed(HttpResult::SetupFailed);
    TransferHandles& handles = open_->transfer.handles();
    const std::u16string agent = platform::Utf8ToUtf16(UserAgent());
    handles.session.reset(InternetOpenW(reinterpret_cast<const wchar_t*>(agent.c_str()),
                                        INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!handles.session || !SetTimeouts(handles.session.get(), limits_)) {
      return FailedCall(HttpResult::SetupFailed);
    }
    handles.connection.reset(InternetConnectW(handles.session.get(), url_->host.c_str(), url_->port,
                                              nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!handles.connection || !SetTimeouts(handles.connection.get(), limits_)) {
      return FailedCall(HttpResult::SetupFailed);
    }
    // Redirects are followed here (TakeRedirect), not by WinINet, which would take a secure
    // request on over plain HTTP; nothing is taken from or written to its cache. No log-in is
    // offered to anyone until the proxy has asked for one (TakeProxyLogin); never a prompt.
    const DWORD flags =
        INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
        INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
        (proxyLogin_ ? 0 : INTERNET_FLAG_NO_AUTH) | (url_->secure ? INTERNET_FLAG_SECURE : 0);
    handles.request.reset(HttpOpenRequestW(handles.connection.get(), L"GET", url_->path.c_str(),
                                           nullptr, nullptr, nullptr, flags, 0));
    if (!handles.request || !SetTimeouts(handles.request.get(), limits_)) {
      return FailedCall(HttpResult::SetupFailed);
    }
    if (const auto [user, password] = TestProxyCredentials(); proxyLogin_ && !user.empty()) {
      if (!InternetSetOptionW(handles.request.get(), INTERNET_OPTION_PROXY_USERNAME,
                              const_cast<wchar_t*>(user.c_str()),
                              static_cast<DWORD>(user.size())) ||
          !InternetSetOptionW(handles.request.get(), INTERNET_OPTION_PROXY_PASSWORD,
                              const_cast<wchar_t*>(password.c_str()),
                              static_cast<DWORD>(password.size()))) {
        return FailedCall(HttpResult::SetupFailed);
      }
    }
    return HttpResult::Success;
  }

  // A proxy that asks for a log-in (407) is asked once more, now with the log-in allowed: WinINet
  // then answers the proxy's challenge with the user's own logon, silently. A second 407 (the
  // proxy took no log-in) fails as an error status.
  HttpResult TakeProxyLogin(bool* again) {
    *again = false;
    const std::optional<DWORD> answered = ResponseStatus(Answer());
    if (!answered) return FailedCall(HttpResult::TransferFailed);
    if (*answered != HTTP_STATUS_PROXY_AUTH_REQ || proxyLogin_) return HttpResult::Success;
    proxyLogin_ = true;
    *again = true;
    return HttpResult::Success;
  }

  // Sends the request, from now on open to the stop, and waits until the answer's headers have
  // come, or the stop.
  HttpResult Send() {
    open_->interrupt.Arm();
    const ULONGLONG sent = GetTickCount64();
    const bool answered = open_->calls.Run([request = Answer()](CallState& state) {
      state.ok = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
      state.error = state.ok ? 0 : GetLastError();
    });
    if (!answered) return Failed(HttpResult::Stopped);
    if (!open_->calls.state().ok) {
      error_ = open_->calls.state().error;
      if (Stalled(sent)) return Refused(StallWords(limits_.stallSeconds));
      return Failed(HttpResult::TransferFailed);
    }
    return HttpResult::Success;
  }

  // Follows a redirect the answer asks for, when it may be followed: at most kMaxRedirects of
  // them, and from an https:// address only to another. `redirected` says whether the request
  // is to be made again, to the new address; a redirect without a Location is an error status.
  HttpResult TakeRedirect(bool* redirected) {
    *redirected = false;
    const std::optional<DWORD> answered = ResponseStatus(Answer());
    if (!answered) return FailedCall(HttpResult::TransferFailed);
    status_ = *answered;
    if (!IsRedirectStatus(static_cast<long>(status_))) return HttpResult::Success;
    const std::optional<std::string> location = Location();
    if (!location) return HttpResult::Success;
    if (redirects_ == kMaxRedirects) {
      return Refused("more than " + std::to_string(kMaxRedirects) + " redirects");
    }
    if (const std::string why = RedirectRefusal(request_.url, *location); !why.empty()) {
      return Refused(why);
    }
    url_ = CrackUrl(platform::Utf8ToUtf16(*location));
    if (!url_) return Refused("redirected to " + *location + ", which cannot be taken apart");
    ++redirects_;
    current_ = *location;
    *redirected = true;
    return HttpResult::Success;
  }

  // The address the answer's Location names, made whole against the address asked for (it may
  // be relative); none when the answer has no Location.
  std::optional<std::string> Location() {
    std::vector<wchar_t> text(1024);
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(Answer(), HTTP_QUERY_LOCATION, text.data(), &size, nullptr)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 64 * 1024) return std::nullopt;
      text.resize(size / sizeof(wchar_t) + 1);
      if (!HttpQueryInfoW(Answer(), HTTP_QUERY_LOCATION, text.data(), &size, nullptr)) {
        return std::nullopt;
      }
    }
    const std::u16string base16 = platform::Utf8ToUtf16(current_);
    const std::wstring base(base16.begin(), base16.end());
    std::vector<wchar_t> whole(4096);
    DWORD length = static_cast<DWORD>(whole.size());
    if (!InternetCombineUrlW(base.c_str(), text.data(), whole.data(), &length, ICU_NO_ENCODE)) {
      return std::nullopt;
    }
    return platform::Utf16ToUtf8(
        std::u16string(reinterpret_cast<const char16_t*>(whole.data()), length));
  }

  // Reads the answer's status and announced length: an error page is never handed on as the
  // resource, and an announced length over the body limit is refused before any of the body.
  HttpResult ReadStatusAndLength() {
    const std::optional<DWORD> answered = ResponseStatus(Answer());
    if (!answered) return FailedCall(HttpResult::TransferFailed);
    status_ = *answered;
    if (!IsSuccessStatus(static_cast<long>(status_))) return Failed(HttpResult::ErrorStatus);
    total_ = ContentLength(Answer());
    if (request_.maxBodyBytes != 0 && total_ > request_.maxBodyBytes) {
      return Failed(HttpResult::TooLarge);
    }
    return HttpResult::Success;
  }

  // Receives the body piece by piece until the server ends it. Before each piece: the progress so
  // far, the stop and the whole-transfer bound; after it: the speed floor and the body limit, and
  // then the piece goes to the receiver. A receiver that throws has failed.
  HttpResult ReceiveBody() {
    windowStart_ = GetTickCount64();
    try {
      for (;;) {
        ReportProgress();
        if (Stopped()) return Failed(HttpResult::Stopped);
        if (request_.boundedTotalTime && GetTickCount64() - started_ > BoundMs()) {
          return Refused(BoundWords(limits_.boundedTotalSeconds));
        }
        DWORD got = 0;
        if (const HttpResult read = ReadWhatHasArrived(&got); read != HttpResult::Success) {
          return read;
        }
        if (got == 0) return HttpResult::Success;  // the end of the body
        if (const HttpResult paced = CheckPace(got); paced != HttpResult::Success) return paced;
        if (const HttpResult kept = HandOn(got); kept != HttpResult::Success) return kept;
      }
    } catch (...) {
      return Failed(HttpResult::ReceiverFailed);
    }
  }

  // Checks the end of the body: a read that the stop ended reads as the end, and a body shorter
  // than announced was cut off.
  HttpResult CheckEnd() {
    if (Stopped()) return Failed(HttpResult::Stopped);
    if (total_ != 0 && received_ != total_) {
      return Refused("cut off after " + std::to_string(received_) + " of " +
                     std::to_string(total_) + " bytes");
    }
    return HttpResult::Success;
  }

  // Passes the progress on whenever it has changed, and once at the start.
  void ReportProgress() {
    if (!request_.onProgress || (reportedAny_ && received_ == reported_)) return;
    request_.onProgress(received_, total_);
    reportedAny_ = true;
    reported_ = received_;
  }

  // InternetReadFile waits until the whole buffer is filled, however slowly the bytes come;
  // reading only what has arrived lets the limits be checked as often as anything arrives. The
  // wait for the next bytes ends with the receive time-out, or the stop. `got` 0: the end.
  HttpResult ReadWhatHasArrived(DWORD* got) {
    const ULONGLONG asked = GetTickCount64();
    const bool read = open_->calls.Run([answer = Answer()](CallState& state) {
      state.got = 0;
      state.ok = InternetQueryDataAvailable(answer, &state.available, 0, 0);
      if (state.ok) {
        const DWORD wanted = std::clamp<DWORD>(state.available, 1, kReceiveBufferBytes);
        state.ok = InternetReadFile(answer, state.buffer.data(), wanted, &state.got);
      }
      state.error = state.ok ? 0 : GetLastError();
    });
    if (!read) return Failed(HttpResult::Stopped);
    if (!open_->calls.state().ok) {
      error_ = open_->calls.state().error;
      if (Stalled(asked)) return Refused(StallWords(limits_.stallSeconds));
      return Failed(HttpResult::TransferFailed);
    }
    *got = open_->calls.state().got;
    return HttpResult::Success;
  }

  // Too slow: less than stallBytesPerSecond on average over a window of stallSeconds.
  HttpResult CheckPace(DWORD got) {
    const ULONGLONG windowMs = static_cast<ULONGLONG>(limits_.stallSeconds) * 1000;
    const std::uint64_t windowFloor = static_cast<std::uint64_t>(limits_.stallBytesPerSecond) *
                                      static_cast<std::uint64_t>(limits_.stallSeconds);
    windowBytes_ += got;
    if (const ULONGLONG now = GetTickCount64(); now - windowStart_ >= windowMs) {
      if (windowBytes_ < windowFloor) {
        return Refused(SlowWords(limits_.stallBytesPerSecond, limits_.stallSeconds));
      }
      windowStart_ = now;
      windowBytes_ = 0;
    }
    return HttpResult::Success;
  }

  // Counts the piece against the body limit and gives it to the receiver.
  HttpResult HandOn(DWORD got) {
    const std::uint64_t limit = request_.maxBodyBytes;
    if (limit != 0 && (received_ > limit || got > limit - received_)) {
      return Failed(HttpResult::TooLarge);
    }
    received_ += got;
    const std::vector<char>& buffer = open_->calls.state().buffer;
    if (request_.onBody && !request_.onBody(std::string_view(buffer.data(), got))) {
      return Failed(HttpResult::ReceiverFailed);
    }
    return HttpResult::Success;
  }

  // Whether the call begun at `since` failed because the receive time-out (the stall window)
  // ran out with nothing from the server: WinINet says so with a time-out, or (wine) as a
  // connection the server ended, or a socket's time-out.
  bool Stalled(ULONGLONG since) const {
    const bool timedOut = error_ == ERROR_INTERNET_TIMEOUT ||
                          error_ == ERROR_INTERNET_CONNECTION_ABORTED || error_ == kSocketTimedOut;
    // A little short of the window: the time-out is measured by another clock.
    const ULONGLONG windowMs = static_cast<ULONGLONG>(limits_.stallSeconds) * 1000;
    return timedOut && GetTickCount64() - since + 100 >= windowMs;
  }

  HINTERNET Answer() { return open_->transfer.handles().request.get(); }
  bool Stopped() const { return request_.stop != nullptr && request_.stop->IsStopped(); }
  ULONGLONG BoundMs() const { return static_cast<ULONGLONG>(limits_.boundedTotalSeconds) * 1000; }

  // Ends the transfer with `result`, in WinINet's words for the call that failed (error_). A call
  // that failed because the stop closed its handle was stopped.
  HttpResult Failed(HttpResult result) {
    if (Stopped()) result = HttpResult::Stopped;
    return LoggedHttpResult(request_, result, static_cast<long>(status_), TransportError(error_));
  }

  // Ends the transfer with `result` for the WinINet call that has just failed.
  HttpResult FailedCall(HttpResult result) {
    error_ = GetLastError();
    return Failed(result);
  }

  // Ends the transfer with a failure decided here rather than by WinINet.
  HttpResult Refused(const std::string& why) {
    if (Stopped()) return Failed(HttpResult::Stopped);
    return LoggedHttpResult(request_, HttpResult::TransferFailed, static_cast<long>(status_), why);
  }

  const HttpRequest& request_;
  NetworkLimits limits_;
  std::optional<UrlParts> url_;
  std::string current_;  // the address asked for now: the request's own, or where it was sent
  long redirects_ = 0;
  bool proxyLogin_ = false;  // the proxy has asked for a log-in: the requests from now on offer it
  ULONGLONG started_ = 0;
  std::unique_ptr<OpenTransfer> open_;
  DWORD status_ = 0;
  DWORD error_ = 0;          // GetLastError of the WinINet call that failed, read right after it
  std::uint64_t total_ = 0;  // the announced length, 0 when none
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
  bool reportedAny_ = false;
  // The speed floor's window: when it began, and what has come since.
  ULONGLONG windowStart_ = 0;
  std::uint64_t windowBytes_ = 0;
};

}  // namespace

void SetProxyCredentialsForTesting(const std::string& user, const std::string& password) {
  std::lock_guard lock(proxyCredentialsMutex);
  proxyUser = WideOf(user);
  proxyPassword = WideOf(password);
}

bool InitializeHttp() {
  return true;  // WinINet needs no process-wide set-up; each transfer opens its own session.
}

std::string ProgramPath() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::u16string path(reinterpret_cast<const char16_t*>(buffer), length);
  // Either slash separates folders on Windows.
  std::replace(path.begin(), path.end(), u'\\', u'/');
  return platform::Utf16ToUtf8(path);
}

HttpResult HttpGet(const HttpRequest& request) {
  WinInetGet get(request);
  return get.Run();
}

}  // namespace upgrade
