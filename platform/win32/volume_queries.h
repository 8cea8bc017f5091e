#pragma once
// The seam below DeviceIoControl on Windows. wine answers neither volume query as Windows does
// (media types: error 50, disk extents: no extents), so the tests put canned Windows answers
// here; the program always asks the system.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::win32 {

// Answers one query for the volume of a drive letter ('A'..'Z') into the output buffer, as
// DeviceIoControl does: false for a failed query, with the system's code set by SetLastError;
// *bytesReturned gets the reply's size.
using VolumeQuery = std::function<bool(char letter, std::uint32_t controlCode, void* output,
                                       std::size_t outputSize, std::uint32_t* bytesReturned)>;

// An empty function restores the system's DeviceIoControl.
void SetVolumeQueryForTesting(VolumeQuery query);

// Windows' own answers for a volume whose first media type is `mediaType` and which spans
// `extents` disks (a card in a USB reader: kRemovableMedia, 1), for every drive letter.
VolumeQuery CannedVolumeAnswers(std::uint32_t mediaType, std::uint32_t extents);

}  // namespace platform::win32
