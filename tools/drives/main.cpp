// drives: prints the drive table as the card detection sees it, one JSON object per lettered
// volume, for diagnosis:
//   {"drive":"E:","mountPoint":"/media/u/CARD","device":"sdb1","removable":true,
//    "removableMedia":true,"singleDisk":true,"cardLayout":true,"listed":true}
// "listed" is what the drive selection page would offer. --root DIR reads the mount table and
// sysfs of a fake system tree instead of the host's.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/text.h"
#include "upgrade/card_detection.h"

namespace {

class RecordingDriveList : public DriveList {
 public:
  void AddString(std::u16string_view text) override { entries.emplace(text); }
  std::set<std::u16string> entries;
};

// A JSON string literal; invalid UTF-8 from the host becomes U+FFFD.
std::string JsonString(std::string_view text) {
  const std::string utf8 = platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* JsonBool(bool value) {
  return value ? "true" : "false";
}

int Usage() {
  std::fputs("usage: drives [--root DIR]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--root") == 0) {
    std::error_code error;
    const auto root = std::filesystem::absolute(argv[2], error);
    platform::SetSystemRoot(error ? std::string(argv[2]) : root.string());
  } else if (argc != 1) {
    return Usage();
  }
  RecordingDriveList listed;
  FindCardDrives(listed);  // scans the host and fills the drive table
  for (const platform::DriveEntry& entry : platform::DriveTable::Instance().Entries()) {
    const std::u16string drive{static_cast<char16_t>(entry.letter), u':'};
    std::printf(
        "{\"drive\":%s,\"mountPoint\":%s,\"device\":%s,\"removable\":%s,\"removableMedia\":%s,"
        "\"singleDisk\":%s,\"cardLayout\":%s,\"listed\":%s}\n",
        JsonString(platform::Utf16ToUtf8(drive)).c_str(), JsonString(entry.tableMountPoint).c_str(),
        JsonString(entry.device).c_str(), JsonBool(entry.removable), JsonBool(entry.removableMedia),
        JsonBool(entry.diskCount == 1), JsonBool(IsUpgradeCard(drive)),
        JsonBool(listed.entries.count(drive) != 0));
  }
  return 0;
}
