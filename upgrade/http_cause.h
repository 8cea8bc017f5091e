#pragma once
// The log line for a failed transfer, shared by both hosts' HTTP set-ups: each gives its own
// library's words for what went wrong on the wire; the rest of the wording is decided here.

#include <string_view>

#include "upgrade/http_client.h"

namespace upgrade {

// Answers `result`, first writing its cause to the log when it is a failure: "GET <url>: " and
// the final HTTP status for ErrorStatus, the body limit for TooLarge, the receiver or the set-up
// for those, the stop, and `transportError` (the HTTP library's text) for a failed transfer.
HttpResult LoggedHttpResult(const HttpRequest& request, HttpResult result, long status,
                            std::string_view transportError);

}  // namespace upgrade
