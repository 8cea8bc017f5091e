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

// What a run knows of the package checksum the server's manifest names. The version check reads
// the server's manifest only for a card that has one of its own, so a run may start without it.
struct PackageChecksum {
  bool known = false;                 // the server's manifest has been read
  std::optional<std::string> sha256;  // ParseManifestSha256 of it; nothing when it names none
};

// Makes the checksum known before the package is downloaded: when the version check did not read
// the server's manifest, it is fetched now (within the network limits, ended early by `stop`).
// False when it cannot be fetched: the package could not be checked, and the run fails as a
// failed download does rather than install an unchecked package.
bool LearnPackageChecksum(PackageChecksum* checksum, TransferStop* stop = nullptr);

// Joins the lines of 8-bit text without their line breaks ("\n", or "\r\n"), as a line-by-line
// text reader delivers them.
std::string JoinLines(std::string_view text);
}  // namespace upgrade

// True when the card in the drive (such as u"E:") is up to date: the server's version is not
// greater than the card's "E:\zulp.xml". The card's manifest is read completely before the server
// is contacted; when it is missing no request is made. Every failure on the way (no card manifest,
// server unreachable, an error status, a stalled or oversized answer) gives false, so that the
// upgrade goes ahead. Blocks the caller (the UI thread) within the network time-outs.
// `packageChecksum`, when given, receives what the server's manifest names of the package (not
// known when the manifest was not read, for LearnPackageChecksum to fetch), for the download.
// `stop`, when given, ends the server's answer early (the window is closing); the check then
// fails as a stopped transfer does.
// The card's manifest is read through the root of the card held (`card`), never by a path.
bool IsLatestVersion(const platform::HeldVolume& card,
                     upgrade::PackageChecksum* packageChecksum = nullptr,
                     upgrade::TransferStop* stop = nullptr);
// The same for a caller that holds no card: the drive (such as u"E:") is held while its manifest
// is read.
bool IsLatestVersion(std::u16string_view driveName,
                     upgrade::PackageChecksum* packageChecksum = nullptr,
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
