/*
 * Turns a failed HttpResult into one log line that starts with "GET <url>: " and hands the result
 * back unchanged, so callers can return it directly.
 */
#include "upgrade/http_cause.h"

#include <string>

#include "platform/log.h"

namespace upgrade {

HttpResult LoggedHttpResult(const HttpRequest& request, HttpResult result, long status,
                            std::string_view transportError) {
  // Success logs nothing.
  if (result == HttpResult::Success) return result;
  std::string cause = "GET " + request.url + ": ";
  switch (result) {
    case HttpResult::ErrorStatus:
      // For example, ErrorStatus with status 404 logs "GET <url>: HTTP 404".
      cause += "HTTP " + std::to_string(status);
      break;
    case HttpResult::TooLarge:
      cause += "the answer is longer than " + std::to_string(request.maxBodyBytes) + " bytes";
      break;
    case HttpResult::ReceiverFailed:
      cause += "the answer could not be stored";
      break;
    case HttpResult::SetupFailed:
      cause += "the transfer could not be set up";
      break;
    case HttpResult::Stopped:
      cause += "stopped before the answer was complete";
      break;
    default:
      // TransferFailed and any value not listed above fall here and take the caller's transport
      // text as their cause.
      cause += transportError;
      break;
  }
  platform::LogCause(cause);
  return result;
}

}  // namespace upgrade
