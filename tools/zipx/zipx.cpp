// zipx: lists or extracts a ZIP archive through ZipArchive, one JSON object per line, so that
// scripts and benchmarks see exactly what the upgrade engine would see.
//
//   zipx list ARCHIVE
//   zipx extract ARCHIVE DIR [--stop-on-error] [--always-write]
//   zipx verify ARCHIVE DIR
//
// DIR may name a drive ("E:", "E:\\folder") as the wizard does: the host's drives are read first,
// and the drive stands for the volume found there for the whole run. `extract` leaves a file that
// holds exactly its entry's bytes as it is, as the installation does (--always-write writes every
// file, for comparisons). `verify` writes nothing: it reads the files below DIR back from their
// device and prints one line for each that differs from its entry or is missing.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/drives.h"
#include "platform/held_volume.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

namespace {

using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

// The UTF-8 text as a JSON string literal.
std::string JsonString(std::u16string_view text) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

int Usage() {
  std::fputs(
      "usage: zipx list ARCHIVE\n"
      "       zipx extract ARCHIVE DIR [--stop-on-error] [--always-write]\n"
      "       zipx verify ARCHIVE DIR\n",
      stderr);
  return 2;
}

std::unique_ptr<ZipArchive> OpenOrReport(const char* path) {
  auto archive = ZipArchive::Open(platform::Utf8ToUtf16(path));
  if (!archive) std::printf("{\"open\":\"%s\"}\n", zip::ZipResultName(ZipResult::CannotOpen));
  return archive;
}

int List(const char* path) {
  auto archive = OpenOrReport(path);
  if (!archive) return 1;
  ZipEntryInfo count;
  archive->GetEntryInfo(-1, &count);
  std::printf("{\"count\":%d}\n", count.index);
  bool allDescribed = true;
  for (std::int32_t i = 0; i < count.index; ++i) {
    ZipEntryInfo info;
    const ZipResult result = archive->GetEntryInfo(i, &info);
    if (result != ZipResult::Success) {
      std::printf("{\"index\":%d,\"result\":\"%s\"}\n", i, zip::ZipResultName(result));
      allDescribed = false;
      continue;
    }
    std::printf(
        "{\"index\":%d,\"result\":\"Success\",\"name\":%s,\"attributes\":%u,"
        "\"creationTime\":%llu,\"accessTime\":%llu,\"writeTime\":%llu,"
        "\"compressedSize\":%u,\"uncompressedSize\":%u}\n",
        info.index, JsonString(info.name).c_str(), info.attributes,
        static_cast<unsigned long long>(info.creationTime),
        static_cast<unsigned long long>(info.accessTime),
        static_cast<unsigned long long>(info.writeTime), info.compressedSize,
        info.uncompressedSize);
  }
  archive->Close();
  return allDescribed ? 0 : 1;
}

// Holds the drive that `base` names, if it names one ("E:", "E:\\x"), as the wizard holds the
// card: every read and write then goes into the volume found there. False, with a line, when a
// drive is named but cannot be held.
bool HoldDriveOf(const std::u16string& base, platform::HeldVolume* held) {
  if (base.size() < 2 || base[1] != u':') return true;
  platform::ScanDrives();
  *held = platform::HeldVolume::Hold(base.substr(0, 2));
  if (held->IsHeld()) return true;
  std::printf("{\"drive\":\"not held\"}\n");
  return false;
}

// The folder `path` ("" or "folder\\inner") inside `root`, each name made when missing when
// `make`; a closed folder when one cannot be made or is not there.
platform::Folder FolderBelow(const platform::Folder& root, std::u16string_view path, bool make) {
  platform::Folder folder = root.Duplicate();
  std::size_t start = 0;
  while (folder.IsOpen() && start < path.size()) {
    std::size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(start, end - start);
    if (!name.empty() && name != u".")
      folder = make ? folder.MakeChild(name) : folder.OpenChild(name);
    start = end + 1;
  }
  return folder;
}

// Sets the archive's base: a drive's card through its held root (the folder named below it
// reached inside it, one name at a time, made where missing when `make`), a host folder by its
// path. False, with a line, when it cannot be set.
bool SetBase(ZipArchive& archive, const std::u16string& base, const platform::HeldVolume& held,
             bool make) {
  ZipResult based = ZipResult::CannotOpen;
  if (held.IsHeld()) {
    const platform::Folder below =
        FolderBelow(held.Root(), std::u16string_view(base).substr(2), make);
    based = archive.SetBaseDirectory(below, base);
  } else {
    based = archive.SetBaseDirectory(base);
  }
  if (based == ZipResult::Success) return true;
  std::printf("{\"base\":\"%s\"}\n", zip::ZipResultName(based));
  return false;
}

int Verify(const char* path, const char* directory) {
  auto archive = OpenOrReport(path);
  if (!archive) return 1;
  const std::u16string base = platform::Utf8ToUtf16(directory);
  platform::HeldVolume held;
  if (!HoldDriveOf(base, &held) || !SetBase(*archive, base, held, false)) return 1;
  ZipEntryInfo count;
  archive->GetEntryInfo(-1, &count);
  bool allSame = true;
  for (std::int32_t i = 0; i < count.index; ++i) {
    ZipEntryInfo info;
    zip::CardComparison found;
    ZipResult result = archive->GetEntryInfo(i, &info);
    if (result == ZipResult::Success) result = archive->CheckOnCard(i, info.name, &found);
    if (result != ZipResult::Success) {
      std::printf("{\"index\":%d,\"result\":\"%s\",\"name\":%s}\n", i, zip::ZipResultName(result),
                  JsonString(info.name).c_str());
      allSame = false;
      continue;
    }
    if (found.match == zip::CardMatch::Same) continue;
    allSame = false;
    std::string line = "{\"index\":" + std::to_string(i) + ",\"match\":\"" +
                       zip::CardMatchName(found.match) + "\",\"name\":" + JsonString(info.name);
    if (found.match == zip::CardMatch::Differs && found.offset != zip::CardComparison::kUnsteady) {
      line += ",\"offset\":" + std::to_string(found.offset);
    }
    if (found.cardSize >= 0) line += ",\"size\":" + std::to_string(found.cardSize);
    if (found.match == zip::CardMatch::Unreadable && found.cause.IsSet()) {
      line += ",\"cause\":" + JsonString(platform::Utf8ToUtf16(found.cause.text));
    }
    std::printf("%s}\n", line.c_str());
  }
  archive->Close();
  return allSame ? 0 : 1;
}

int Extract(const char* path, const char* directory, bool stopOnError, bool alwaysWrite) {
  auto archive = OpenOrReport(path);
  if (!archive) return 1;
  const std::u16string base = platform::Utf8ToUtf16(directory);
  platform::HeldVolume held;
  if (!HoldDriveOf(base, &held) || !SetBase(*archive, base, held, true)) return 1;
  if (alwaysWrite) archive->SetWriteMode(zip::WriteMode::Always);
  // As the installation does: nothing is written when the entries cannot fit.
  const ZipResult room = archive->CheckRoom();
  if (room != ZipResult::Success) {
    std::printf("{\"room\":\"%s\"}\n", zip::ZipResultName(room));
    return 1;
  }
  ZipEntryInfo count;
  archive->GetEntryInfo(-1, &count);
  bool allSucceeded = true;
  // The writes go into the held volume whatever happens at the drive; the drive is looked at
  // again every few milliseconds, and once its card is taken out or swapped, the entries from
  // then on fail instead of going on into the card that is gone.
  constexpr auto kCheckEvery = std::chrono::milliseconds(20);
  auto lastCheck = std::chrono::steady_clock::now();
  bool cardGone = false;
  for (std::int32_t i = 0; i < count.index; ++i) {
    ZipEntryInfo info;
    ZipResult result = archive->GetEntryInfo(i, &info);
    if (held.IsHeld() && !cardGone && std::chrono::steady_clock::now() - lastCheck >= kCheckEvery) {
      cardGone = !held.IsStillMounted();
      lastCheck = std::chrono::steady_clock::now();
    }
    if (cardGone) {
      result = ZipResult::CannotOpen;
    } else if (result == ZipResult::Success) {
      result = archive->ExtractEntry(i, info.name);
    }
    std::printf("{\"index\":%d,\"result\":\"%s\",\"name\":%s}\n", i, zip::ZipResultName(result),
                JsonString(info.name).c_str());
    if (result != ZipResult::Success) {
      allSucceeded = false;
      if (stopOnError) break;
    }
  }
  archive->Close();
  return allSucceeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in "\n" on every host: scripts read the same bytes from zipx.exe as from zipx.
  _setmode(_fileno(stdout), _O_BINARY);
  // Buffered as on Linux: the C runtime otherwise writes a line into a pipe or file a character
  // at a time, a system call each.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
#endif
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 3) return List(argv[2]);
  // An empty folder name would stand for the root.
  if ((command == "extract" || command == "verify") && argc >= 4 && *argv[3] == '\0') {
    return Usage();
  }
  if (command == "verify" && argc == 4) return Verify(argv[2], argv[3]);
  if (command == "extract" && argc >= 4 && argc <= 6) {
    bool stopOnError = false;
    bool alwaysWrite = false;
    for (int i = 4; i < argc; ++i) {
      const std::string_view option = argv[i];
      if (option == "--stop-on-error" && !stopOnError) {
        stopOnError = true;
      } else if (option == "--always-write" && !alwaysWrite) {
        alwaysWrite = true;
      } else {
        return Usage();
      }
    }
    return Extract(argv[2], argv[3], stopOnError, alwaysWrite);
  }
  return Usage();
}
