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

// Answers the type of the drive of a letter in place of GetDriveTypeW, whose answers wine takes
// from its registry once per session (DRIVE_REMOTE, DRIVE_CDROM, ... as the system gives them).
// An empty function restores the system's.
using DriveTypeQuery = std::function<std::uint32_t(char letter)>;
void SetDriveTypeForTesting(DriveTypeQuery query);

// Told of each drive root that a scan opens, before the open; it may take its time, as a drive
// that answers late does. An empty function: nobody is told.
using RootOpenWatch = std::function<void(char letter)>;
void SetRootOpenWatchForTesting(RootOpenWatch watch);

// Windows' own answers for a volume whose first media type is `mediaType` and which spans
// `extents` disks (a card in a USB reader: kRemovableMedia, 1), for every drive letter.
VolumeQuery CannedVolumeAnswers(std::uint32_t mediaType, std::uint32_t extents);

}  // namespace platform::win32
