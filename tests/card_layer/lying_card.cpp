// lying-card: a FUSE layer that serves one card image file and can make it lie the way failing
// and counterfeit cards do, for the checks that show what the installation does with such a card
// (tests/checks/card_lies.sh) and for the measurements of what reaches a card. Not installed.
//
//   lying-card IMAGE MOUNTPOINT [--counts FILE] [--counterfeit LIMIT[:TARGET]]
//              [--flip OFFSET] [--fail OFFSET] [--block BYTES] [--foreground]
//
// MOUNTPOINT/<name of IMAGE> is the image, opened with direct_io so that every read and write of
// it reaches this layer (no page cache of the kernel answers in between), and mounted with
// allow_other so that another user (wine's) reaches a file system mounted on it. The lies, each
// off unless named (offsets are bytes of the image, with an optional K or M suffix):
//   --counterfeit LIMIT[:TARGET]  a card that announces more than it keeps: every read and write
//       at or past LIMIT lands at TARGET + (offset - LIMIT) modulo (LIMIT - TARGET), so later
//       writes overwrite earlier data. TARGET defaults to the end of a FAT32 image's root folder
//       cluster, which keeps the boot sector, the FATs and the root folder intact.
//   --flip OFFSET  once the byte at OFFSET has been written, every read returns it with its bits
//       flipped (the card returns other data than it was given).
//   --fail OFFSET  once the block of --block bytes (4096 by default) that begins at OFFSET has
//       been written in full, every read touching it fails with EIO. A block written only in part
//       (a file system's own read before a write) still reads.
// --counts FILE receives, after every read and write, the bytes and calls so far, one
// "name value" a line: read, written, reads, writes, and read_/written_ for each region of a
// FAT32 image (boot: the reserved sectors, fat: the FATs, data: the clusters; all of it is data
// when the image holds no FAT32 boot sector).

#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

enum Region { kBoot, kFat, kData, kRegions };
const char* const kRegionNames[kRegions] = {"boot", "fat", "data"};

struct Layer {
  std::string image;
  std::string name;  // "/" + the image's file name, as the mount shows it
  std::string countsPath;
  int fd = -1;
  int countsFd = -1;

  // FAT32 layout, when the image has one: where the FATs and the clusters begin.
  std::uint64_t fatStart = 0;
  std::uint64_t dataStart = 0;
  std::uint64_t rootEnd = 0;

  std::optional<std::uint64_t> counterfeitLimit;
  std::optional<std::uint64_t> counterfeitTarget;
  std::optional<std::uint64_t> flipOffset;
  bool flipArmed = false;
  std::optional<std::uint64_t> failOffset;
  std::uint64_t block = 4096;
  std::vector<bool> failWritten;  // which bytes of the failing block have been written
  bool failArmed = false;

  std::uint64_t read[kRegions] = {};
  std::uint64_t written[kRegions] = {};
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};

Layer layer;

std::uint32_t Little(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The FAT32 regions from the boot sector; everything stays data when it is not FAT32.
void ReadLayout() {
  unsigned char boot[512];
  if (pread(layer.fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) return;
  const std::uint32_t sectorBytes = Little(boot + 11, 2);
  const std::uint32_t clusterSectors = boot[13];
  const std::uint32_t reserved = Little(boot + 14, 2);
  const std::uint32_t fats = boot[16];
  const std::uint32_t fatSectors = Little(boot + 36, 4);
  const std::uint32_t rootCluster = Little(boot + 44, 4);
  const bool fat32 = boot[510] == 0x55 && boot[511] == 0xAA && Little(boot + 22, 2) == 0 &&
                     sectorBytes >= 512 && clusterSectors > 0 && fats > 0 && fatSectors > 0 &&
                     rootCluster >= 2;
  if (!fat32) return;
  layer.fatStart = std::uint64_t{reserved} * sectorBytes;
  layer.dataStart = layer.fatStart + std::uint64_t{fats} * fatSectors * sectorBytes;
  layer.rootEnd = layer.dataStart + std::uint64_t{rootCluster - 1} * clusterSectors * sectorBytes;
}

Region RegionOf(std::uint64_t offset) {
  if (layer.dataStart == 0) return kData;
  if (offset < layer.fatStart) return kBoot;
  if (offset < layer.dataStart) return kFat;
  return kData;
}

// Adds the bytes of [offset, offset + length) to each region they fall in.
void Count(std::uint64_t* counters, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t bounds[] = {layer.fatStart, layer.dataStart};
  while (length > 0) {
    std::uint64_t piece = length;
    for (std::uint64_t bound : bounds) {
      if (offset < bound && bound - offset < piece) piece = bound - offset;
    }
    counters[RegionOf(offset)] += piece;
    offset += piece;
    length -= piece;
  }
}

void WriteCounts() {
  if (layer.countsFd < 0) return;
  std::uint64_t read = 0, written = 0;
  for (int r = 0; r < kRegions; ++r) {
    read += layer.read[r];
    written += layer.written[r];
  }
  char text[512];
  int used = std::snprintf(
      text, sizeof text, "read %llu\nwritten %llu\nreads %llu\nwrites %llu\n",
      static_cast<unsigned long long>(read), static_cast<unsigned long long>(written),
      static_cast<unsigned long long>(layer.reads), static_cast<unsigned long long>(layer.writes));
  for (int r = 0; r < kRegions && used > 0 && used < static_cast<int>(sizeof text); ++r) {
    used += std::snprintf(text + used, sizeof text - used, "read_%s %llu\nwritten_%s %llu\n",
                          kRegionNames[r], static_cast<unsigned long long>(layer.read[r]),
                          kRegionNames[r], static_cast<unsigned long long>(layer.written[r]));
  }
  if (used <= 0 || used >= static_cast<int>(sizeof text)) return;
  // The counters only grow, so the text never gets shorter: no stale tail is left behind.
  if (pwrite(layer.countsFd, text, used, 0) != used) return;
}

// Where the piece of the image at `offset` is kept, and how many bytes from there are kept
// together (at most `length`).
std::uint64_t Physical(std::uint64_t offset, std::uint64_t* length) {
  if (!layer.counterfeitLimit || offset < *layer.counterfeitLimit) {
    if (layer.counterfeitLimit) *length = std::min(*length, *layer.counterfeitLimit - offset);
    return offset;
  }
  const std::uint64_t span = *layer.counterfeitLimit - *layer.counterfeitTarget;
  const std::uint64_t within = (offset - *layer.counterfeitLimit) % span;
  *length = std::min(*length, span - within);
  return *layer.counterfeitTarget + within;
}

// Reads or writes [offset, offset + length) through the counterfeit's mapping.
ssize_t Transfer(bool write, char* buffer, std::uint64_t length, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < length) {
    std::uint64_t piece = length - done;
    const std::uint64_t at = Physical(offset + done, &piece);
    const ssize_t moved = write ? pwrite(layer.fd, buffer + done, piece, at)
                                : pread(layer.fd, buffer + done, piece, at);
    if (moved < 0) return done > 0 ? static_cast<ssize_t>(done) : -errno;
    done += moved;
    if (moved == 0 || static_cast<std::uint64_t>(moved) < piece) break;
  }
  return static_cast<ssize_t>(done);
}

bool Overlaps(std::uint64_t offset, std::uint64_t length, std::uint64_t from, std::uint64_t to) {
  return offset < to && from < offset + length;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (path != layer.name) return -ENOENT;
  struct stat image;
  if (fstat(layer.fd, &image) != 0) return -errno;
  st->st_mode = S_IFREG | 0666;
  st->st_nlink = 1;
  st->st_size = image.st_size;
  st->st_blocks = image.st_blocks;
  st->st_mtim = image.st_mtim;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, layer.name.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (path != layer.name) return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  const std::uint64_t at = static_cast<std::uint64_t>(offset);
  if (layer.failArmed && Overlaps(at, size, *layer.failOffset, *layer.failOffset + layer.block)) {
    return -EIO;
  }
  const ssize_t got = Transfer(false, buffer, size, at);
  if (got < 0) return static_cast<int>(got);
  if (layer.flipArmed && Overlaps(at, got, *layer.flipOffset, *layer.flipOffset + 1)) {
    buffer[*layer.flipOffset - at] = static_cast<char>(~buffer[*layer.flipOffset - at]);
  }
  Count(layer.read, at, got);
  ++layer.reads;
  WriteCounts();
  return static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
  const std::uint64_t at = static_cast<std::uint64_t>(offset);
  const ssize_t put = Transfer(true, const_cast<char*>(buffer), size, at);
  if (put < 0) return static_cast<int>(put);
  if (layer.flipOffset && Overlaps(at, put, *layer.flipOffset, *layer.flipOffset + 1)) {
    layer.flipArmed = true;
  }
  if (layer.failOffset && !layer.failArmed) {
    const std::uint64_t from = *layer.failOffset;
    for (std::uint64_t i = std::max(at, from); i < std::min(at + put, from + layer.block); ++i) {
      layer.failWritten[i - from] = true;
    }
    layer.failArmed =
        std::all_of(layer.failWritten.begin(), layer.failWritten.end(), [](bool b) { return b; });
  }
  Count(layer.written, at, put);
  ++layer.writes;
  WriteCounts();
  return static_cast<int>(put);
}

int Flush(const char*, fuse_file_info*) {
  return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info*) {
  return (dataOnly ? fdatasync(layer.fd) : fsync(layer.fd)) == 0 ? 0 : -errno;
}

int Truncate(const char* path, off_t, fuse_file_info*) {
  // The card's size is fixed; an open with O_TRUNC or a resize to the same size is harmless.
  return path == layer.name ? 0 : -ENOENT;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  return nullptr;
}

std::optional<std::uint64_t> Bytes(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return std::nullopt;
  std::uint64_t scale = 1;
  if (*end == 'K') scale = 1024, ++end;
  if (*end == 'M') scale = 1024 * 1024, ++end;
  if (*end != '\0') return std::nullopt;
  return value * scale;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: lying-card IMAGE MOUNTPOINT [--counts FILE] [--counterfeit LIMIT[:TARGET]]\n"
      "                  [--flip OFFSET] [--fail OFFSET] [--block BYTES] [--foreground]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  char* image = realpath(argv[1], nullptr);
  char* mountPoint = realpath(argv[2], nullptr);
  if (image == nullptr || mountPoint == nullptr) {
    std::perror("lying-card");
    return 1;
  }
  layer.image = image;
  layer.name = layer.image.substr(layer.image.rfind('/'));
  bool foreground = false;
  std::string counterfeit;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--foreground") {
      foreground = true;
    } else if (option == "--counts" && hasValue) {
      layer.countsPath = argv[++i];
    } else if (option == "--counterfeit" && hasValue) {
      counterfeit = argv[++i];
    } else if (option == "--flip" && hasValue) {
      if (!(layer.flipOffset = Bytes(argv[++i]))) return Usage();
    } else if (option == "--fail" && hasValue) {
      if (!(layer.failOffset = Bytes(argv[++i]))) return Usage();
    } else if (option == "--block" && hasValue) {
      const auto block = Bytes(argv[++i]);
      if (!block || *block == 0) return Usage();
      layer.block = *block;
    } else {
      return Usage();
    }
  }
  layer.fd = open(image, O_RDWR);
  if (layer.fd < 0) {
    std::perror(image);
    return 1;
  }
  ReadLayout();
  if (!counterfeit.empty()) {
    const auto colon = counterfeit.find(':');
    layer.counterfeitLimit = Bytes(counterfeit.substr(0, colon).c_str());
    layer.counterfeitTarget = colon == std::string::npos
                                  ? std::optional<std::uint64_t>(layer.rootEnd)
                                  : Bytes(counterfeit.substr(colon + 1).c_str());
    if (!layer.counterfeitLimit || !layer.counterfeitTarget ||
        *layer.counterfeitTarget >= *layer.counterfeitLimit) {
      std::fprintf(stderr, "lying-card: --counterfeit needs TARGET below LIMIT\n");
      return 2;
    }
  }
  layer.failWritten.assign(layer.block, false);
  if (!layer.countsPath.empty()) {
    layer.countsFd = open(layer.countsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (layer.countsFd < 0) {
      std::perror(layer.countsPath.c_str());
      return 1;
    }
    WriteCounts();
  }

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.flush = Flush;
  operations.fsync = Fsync;
  operations.truncate = Truncate;
  operations.init = Init;
  // One thread: the lies and the counters see the calls in the order they come.
  std::vector<char*> args = {argv[0], mountPoint, const_cast<char*>("-s"), const_cast<char*>("-o"),
                             const_cast<char*>("allow_other,fsname=lying-card,subtype=lying-card")};
  if (foreground) args.push_back(const_cast<char*>("-f"));
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
