#pragma once
// What the two hosts' HTTP set-ups (libcurl on Linux, WinINet on Windows) have in common: the
// answers they accept, the size of their receive buffer and the user agent they send. Each host's
// set-up gives only the program's own path, which only the host can read.

#include <cstdint>
#include <string>
#include <string_view>

namespace upgrade {

// Receive buffer per transfer: large enough that a fast local transfer does not turn into tens of
// thousands of progress notifications, each of which waits for the UI thread.
inline constexpr std::uint32_t kReceiveBufferBytes = 256 * 1024;

// The most redirects a transfer follows; one more fails it. Each host's set-up follows them by
// the same rule: from an https:// address only to https:// addresses.
inline constexpr long kMaxRedirects = 5;

// A status that sends the client elsewhere, with the new address in Location.
bool IsRedirectStatus(long status);

// Why a redirect from `from` to `to` is not followed, or empty when it may be: a secure request
// never goes on over plain HTTP, and only http:// and https:// addresses are followed.
std::string RedirectRefusal(std::string_view from, std::string_view to);

// The log's words, on both hosts, for a server that sent nothing for a whole stall window, for
// one too slow over it, and for an answer not whole within the bound of a bounded request.
std::string StallWords(long stallSeconds);
std::string SlowWords(long bytesPerSecond, long stallSeconds);
std::string BoundWords(long boundedTotalSeconds);

// A 2xx status. 206 (partial content) is refused too: no range is ever asked for, so such an
// answer holds only part of the resource.
bool IsSuccessStatus(long status);

// The user agent for the program at `path` (UTF-8, its folders separated by '/'): its file name
// without the extension, "pelmo-upgrader" for ".../pelmo-upgrader.bin" and for
// ".../pelmo-upgrader.exe". A leading dot is part of the name, not an extension.
std::string UserAgentOf(std::string_view path);

// The host's: the path of the running program, in UTF-8 with '/' between its folders; empty
// when it cannot be read (the requests then go without a user agent).
std::string ProgramPath();

}  // namespace upgrade
