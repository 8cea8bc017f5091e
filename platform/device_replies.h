#pragma once
// Control codes of the two volume device queries and the layouts of their replies, byte for
// byte as the Windows structures: GET_MEDIA_TYPES with its DEVICE_MEDIA_INFO entries, and
// VOLUME_DISK_EXTENTS with room for one DISK_EXTENT. Callers pass raw buffers, so the offsets
// are fixed here and checked below.

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kIoctlStorageGetMediaTypesEx = 0x002D0C04;
inline constexpr std::uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x00560000;

// Media types (STORAGE_MEDIA_TYPE).
inline constexpr std::uint32_t kRemovableMedia = 11;
inline constexpr std::uint32_t kFixedMedia = 12;

inline constexpr std::uint32_t kFileDeviceDisk = 0x7;
inline constexpr std::uint32_t kMediaReadWrite = 0x00000100;
inline constexpr std::uint32_t kMediaCurrentlyMounted = 0x80000000;

// DEVICE_MEDIA_INFO as seen by a disk: the DiskInfo member of its union (32 bytes).
struct DiskMediaInfo {
  std::int64_t cylinders;
  std::uint32_t mediaType;
  std::uint32_t tracksPerCylinder;
  std::uint32_t sectorsPerTrack;
  std::uint32_t bytesPerSector;
  std::uint32_t numberMediaSides;
  std::uint32_t mediaCharacteristics;
};

// GET_MEDIA_TYPES with one entry; more entries would follow the first.
struct MediaTypesReply {
  std::uint32_t deviceType;
  std::uint32_t mediaInfoCount;
  DiskMediaInfo mediaInfo[1];
};

struct DiskExtent {
  std::uint32_t diskNumber;
  std::int64_t startingOffset;
  std::int64_t extentLength;
};

// VOLUME_DISK_EXTENTS: the count and exactly one extent.
struct VolumeDiskExtents {
  std::uint32_t numberOfDiskExtents;
  DiskExtent extents[1];
};

// Where the media type of the first entry lies in a media types reply.
inline constexpr std::size_t kFirstMediaTypeOffset =
    offsetof(MediaTypesReply, mediaInfo) + offsetof(DiskMediaInfo, mediaType);

static_assert(sizeof(DiskMediaInfo) == 32);
static_assert(kFirstMediaTypeOffset == 16);
static_assert(sizeof(MediaTypesReply) == 40);
static_assert(sizeof(DiskExtent) == 24);
static_assert(sizeof(VolumeDiskExtents) == 32);

}  // namespace platform
