// IsLatestVersion: the card's manifest against the server's.

#include "upgrade/version_check.h"

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "upgrade/http_client.h"
#include "upgrade/update_server.h"

namespace {

// The card manifest's bytes, or nothing when it cannot be opened or read, or is too long. Only a
// regular file counts: a FIFO or device of that name would block the UI thread.
std::optional<std::string> ReadCardManifest(const platform::HeldVolume& card) {
  const std::u16string path = card.DriveName() + u"\\zulp.xml";
  platform::SystemError cause;
  if (!card.IsHeld()) cause = platform::RefusedBecause("the card is no longer the one chosen");
  platform::File file = card.IsHeld() ? card.Root().OpenRegularFile(
                                            u"zulp.xml", platform::ShareMode::Exclusive, &cause)
                                      : platform::File();
  if (!file.IsOpen()) {
    // A card of the older layout carries no manifest: no fault, only the reason for the upgrade.
    if (platform::IsNotFound(cause)) {
      platform::LogCause("version check: no card manifest " + platform::Utf16ToUtf8(path) +
                         " (a card of the older layout), so the card is upgraded");
    } else {
      platform::LogCause("version check: the card manifest " + platform::Utf16ToUtf8(path) +
                         " cannot be read: " + cause.text);
    }
    return std::nullopt;
  }
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (!file.Read(buffer, sizeof buffer, &got, &cause)) {
      platform::LogCause("version check: reading " + platform::Utf16ToUtf8(path) + ": " +
                         cause.text);
      return std::nullopt;
    }
    if (got == 0) break;
    if (got > upgrade::kMaxManifestBytes - bytes.size()) {
      platform::LogCause("version check: the card manifest is longer than " +
                         std::to_string(upgrade::kMaxManifestBytes) + " bytes");
      return std::nullopt;
    }
    bytes.append(buffer, got);
  }
  return bytes;
}

// 8-bit text, one byte per character.
std::u16string BytesToText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char c : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}

// The server manifest's bytes, or nothing on any failure (including an error status).
std::optional<std::string> FetchServerManifest(upgrade::TransferStop* stop) {
  std::string body;
  upgrade::HttpRequest request;
  request.stop = stop;
  request.url = upgrade::ManifestUrl();
  request.maxBodyBytes = upgrade::kMaxManifestBytes;
  request.boundedTotalTime = true;
  request.onBody = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  if (upgrade::HttpGet(request) != upgrade::HttpResult::Success) return std::nullopt;
  return body;
}

// The server manifest's bytes as text.
std::u16string ServerManifestText(const std::string& bytes) {
  return platform::AnsiToUtf16(upgrade::JoinLines(bytes));
}

}  // namespace

bool upgrade::LearnPackageChecksum(PackageChecksum* checksum, TransferStop* stop) {
  if (checksum->known) return true;
  const std::optional<std::string> serverBytes = FetchServerManifest(stop);
  if (!serverBytes) {
    platform::LogCause("package checksum: the server's manifest cannot be read");
    return false;
  }
  checksum->sha256 = ParseManifestSha256(ServerManifestText(*serverBytes));
  checksum->known = true;
  return true;
}

bool IsLatestVersion(std::u16string_view driveName, upgrade::PackageChecksum* packageChecksum,
                     upgrade::TransferStop* stop) {
  return IsLatestVersion(platform::HeldVolume::Hold(driveName), packageChecksum, stop);
}

bool IsLatestVersion(const platform::HeldVolume& card, upgrade::PackageChecksum* packageChecksum,
                     upgrade::TransferStop* stop) {
  if (packageChecksum != nullptr) *packageChecksum = {};
  // The card's version is taken before the server is contacted; no manifest, no request.
  const std::optional<std::string> cardBytes = ReadCardManifest(card);
  if (!cardBytes) return false;
  const double cardVersion = ParseManifestVersion(BytesToText(upgrade::JoinLines(*cardBytes)));

  const std::optional<std::string> serverBytes = FetchServerManifest(stop);
  if (!serverBytes) return false;
  const std::u16string serverText = ServerManifestText(*serverBytes);
  if (packageChecksum != nullptr) {
    packageChecksum->sha256 = ParseManifestSha256(serverText);
    packageChecksum->known = true;
  }
  return ParseManifestVersion(serverText) <= cardVersion;
}
