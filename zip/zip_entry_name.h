#pragma once
// How an entry's name bytes become text. The name is UTF-8 when flag bit 11 says so or when its
// bytes are valid UTF-8; otherwise it is CP437, the format's default, whose every byte is one
// character, so distinct names stay distinct. When flag bit 11 is clear, a Unicode Path extra
// block of the central record that holds the CRC-32 of these very name bytes and a valid UTF-8
// name gives the name instead (writers put the name there that the code page could not hold).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zip/zip_central_directory.h"

namespace zip {

// The text of `nameBytes`, for a record with general-purpose `flags` and the central extra
// field `centralExtra`.
std::u16string DecodeEntryName(std::uint32_t flags, std::string_view nameBytes,
                               std::span<const std::uint8_t> centralExtra);
// The same for the current record of `directory`, whose central extra field is read only when
// flag bit 11 is clear and the record has one.
std::u16string DecodeEntryName(ZipCentralDirectory& directory, const ZipCentralRecord& record,
                               std::string_view nameBytes);

}  // namespace zip
