#pragma once
// The version check: does the card already hold the release the update server publishes?
//
// A manifest (the same format on the card and on the server) is text whose first "<VERSION>"
// element holds the version as a decimal number. Versions compare as numbers: 1.10 is 1.1.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/held_volume.h"

namespace upgrade {
class TransferStop;
// A manifest longer than this, on the card or from the server, fails the check: it is no
// manifest, and reading it whole would only exhaust memory on the UI thread.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Joins the lines of 8-bit text without their line breaks ("\n", or "\r\n"), as a line-by-line
// text reader delivers them.
std::string JoinLines(std::string_view text);
}  // namespace upgrade

// True when the card in the drive (such as u"E:") is up to date: the server's version is not
// greater than the card's "E:\zulp.xml". The card's manifest is read completely before the server
// is contacted; when it is missing no request is made. Every failure on the way (no card manifest,
// server unreachable, an error status, a stalled or oversized answer) gives false, so that the
// upgrade goes ahead. Blocks the caller (the UI thread) within the network time-outs.
// `packageSha256`, when given, receives ParseManifestSha256 of the server's manifest (nothing
// when the server was not reached or its manifest names no checksum), for the package download.
// `stop`, when given, ends the server's answer early (the window is closing); the check then
// fails as a stopped transfer does.
// The card's manifest is read through the root of the card held (`card`), never by a path.
bool IsLatestVersion(const platform::HeldVolume& card,
                     std::optional<std::string>* packageSha256 = nullptr,
                     upgrade::TransferStop* stop = nullptr);
// The same for a caller that holds no card: the drive (such as u"E:") is held while its manifest
// is read.
bool IsLatestVersion(std::u16string_view driveName,
                     std::optional<std::string>* packageSha256 = nullptr,
                     upgrade::TransferStop* stop = nullptr);

// The version held by a manifest text, or 0 when it holds no usable number. Never fails.
// The value is the text after the first "<VERSION>" up to the first "</" behind it; without the
// tag, the text from index 8. The number is read as by the C library in the "C" locale ("." is
// the decimal point whatever the user's locale), but without hexadecimal, infinity or NaN forms.
double ParseManifestVersion(std::u16string_view text);

// The package checksum a server manifest may carry beside its version: the text after the first
// "<SHA256>" up to the first "</" behind it, white space around it ignored. Nothing when the
// manifest has no such element (the package is then taken unchecked, as before the element
// existed); the 64 hex digits in lower case when the value is a SHA-256; an empty text when the
// element is there but its value is not 64 hex digits, which no package can match.
std::optional<std::string> ParseManifestSha256(std::u16string_view text);
