// The archive reader on archives built byte by byte: the end-record search, the cursor, the local
// header check and the entry stream with its failure values.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/zip_central_directory.h"
#include "zip_test_support.h"
#include "zip_writer.h"

namespace {

using namespace ziptest;
using zip::ZipCentralDirectory;
using zip::ZipCentralRecord;
using zip::ZipLocalLayout;

std::unique_ptr<ZipCentralDirectory> OpenBytes(const TempFolder& temp, const std::string& bytes) {
  WriteBytes(temp.path() / "archive.zip", bytes);
  return ZipCentralDirectory::Open(temp.U16("archive.zip"));
}

struct Drained {
  int status = 0;  // the first negative value, or 0
  std::string data;
  bool end = false;
  int calls = 0;
};

// Reads the open entry in small chunks until the end, a failure, or a read that delivers nothing.
Drained Drain(ZipCentralDirectory* archive, std::uint32_t chunk = 1000) {
  Drained out;
  std::vector<char> buffer(chunk);
  for (;;) {
    bool end = false;
    const int got = archive->ReadEntry(buffer.data(), chunk, &end);
    ++out.calls;
    if (got < 0) {
      out.status = got;
      return out;
    }
    out.data.append(buffer.data(), static_cast<std::size_t>(got));
    if (end || got == 0) {
      out.end = end;
      return out;
    }
  }
}

TestArchive OneEntry(TestEntry entry) {
  TestArchive archive;
  archive.entries.push_back(std::move(entry));
  return archive;
}

std::string Text(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of text\n";
  out.resize(size);
  return out;
}

struct OpenCase {
  const char* name;
  std::string bytes;
  bool opens;
};

class EndRecord : public testing::TestWithParam<OpenCase> {};

TEST_P(EndRecord, OpensOrRefuses) {
  TempFolder temp;
  auto archive = OpenBytes(temp, GetParam().bytes);
  EXPECT_EQ(archive != nullptr, GetParam().opens);
}

TestArchive WithComment(std::size_t length) {
  TestArchive archive = OneEntry(Entry("a.txt", "abc"));
  archive.comment.assign(length, 'c');
  return archive;
}

std::vector<OpenCase> EndRecordCases() {
  std::vector<OpenCase> cases;
  cases.push_back({"EmptyArchive", BuildZip(TestArchive{}), true});
  cases.push_back({"EmptyFile", "", false});
  cases.push_back({"FourBytesSignature", "PK\x05\x06", false});
  cases.push_back({"SignatureWithoutRecord", "xPK\x05\x06", false});
  cases.push_back({"PlainText", "this is not a ZIP archive, only some text\n", false});
  cases.push_back({"Comment1007", BuildZip(WithComment(1007)), true});
  cases.push_back({"Comment65513", BuildZip(WithComment(65513)), true});
  cases.push_back({"Comment65514", BuildZip(WithComment(65514)), false});
  TestArchive disk = OneEntry(Entry("a", "b"));
  disk.disk = 1;
  cases.push_back({"ThisDiskNotZero", BuildZip(disk), false});
  TestArchive centralDisk = OneEntry(Entry("a", "b"));
  centralDisk.centralDisk = 1;
  cases.push_back({"CentralDiskNotZero", BuildZip(centralDisk), false});
  TestArchive counts = OneEntry(Entry("a", "b"));
  counts.entriesOnDisk = 2;
  cases.push_back({"UnequalCounts", BuildZip(counts), false});
  // The directory, read from its offset for its size, holds exactly the end record's count.
  const auto threeCounted = [](std::uint16_t count) {
    TestArchive archive;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      archive.entries.push_back(Entry(name, name));
    archive.entriesOnDisk = count;
    archive.entriesTotal = count;
    return BuildZip(archive);
  };
  cases.push_back({"ThreeRecordsCountedAsThree", threeCounted(3), true});
  cases.push_back({"ThreeRecordsCountedAsTwo", threeCounted(2), false});
  cases.push_back({"ThreeRecordsCountedAsFour", threeCounted(4), false});
  cases.push_back({"ThreeRecordsCountedAsNone", threeCounted(0), false});
  TestArchive beyond = OneEntry(Entry("a", "b"));
  beyond.centralSize = 1000;
  cases.push_back({"DirectoryEndsAfterEndRecord", BuildZip(beyond), false});
  // Offset + size wraps to a small value in 32 bits; added in 64 bits it lies far beyond.
  TestArchive wrapping = OneEntry(Entry("a", "b"));
  wrapping.centralOffset = 0xFFFFFFF0u;
  wrapping.centralSize = 0x20;
  cases.push_back({"OffsetPlusSizeWouldWrap", BuildZip(wrapping), false});

  // ZIP64 only where its records are. Twenty bytes before the end record that read as a locator
  // (here the end of the last record's comment) do not make a ZIP64 archive unless they point
  // at a ZIP64 end record.
  const auto falseLocator = [](std::uint64_t pointsAt) {
    TestEntry entry = Entry("a.txt", "abc");
    entry.comment = std::string("PK\x06\x07", 4) + std::string(4, '\0');
    for (int i = 0; i < 8; ++i) entry.comment += static_cast<char>(pointsAt >> (8 * i));
    entry.comment += std::string("\x01\0\0\0", 4);
    return BuildZip(OneEntry(entry));
  };
  cases.push_back({"FalseLocatorPointingAtALocalHeader", falseLocator(0), true});
  cases.push_back({"FalseLocatorPointingOutsideTheFile", falseLocator(0xfffffff0u), true});
  TestArchive zip64 = OneEntry(Entry("a", "b"));
  zip64.zip64End = true;
  cases.push_back({"Zip64EndRecord", BuildZip(zip64), false});
  zip64.prefix = std::string(100, 'p');
  cases.push_back({"Zip64EndRecordAfterAPrefix", BuildZip(zip64), false});
  // A 32-bit field of 0xFFFFFFFF is an escape only in a record with a ZIP64 block.
  TestEntry size = Deflated("size", "abc");
  size.uncompressedSize = 0xffffffff;
  cases.push_back({"SizeOfAllOnesWithoutZip64Block", BuildZip(OneEntry(size)), true});
  size.centralExtra = Zip64Block({3});
  cases.push_back({"SizeEscapeWithZip64Block", BuildZip(OneEntry(size)), false});
  size.centralExtra = TimestampBlock(1, {0}) + Zip64Block({3});
  cases.push_back({"SizeEscapeWithZip64BlockAfterAnother", BuildZip(OneEntry(size)), false});
  TestEntry fits = Entry("fits", "abc");
  fits.centralExtra = Zip64Block({3, 3});
  cases.push_back({"Zip64BlockWithoutEscapeValues", BuildZip(OneEntry(fits)), true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndRecord, testing::ValuesIn(EndRecordCases()),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.name);
                         });

// A count that disagrees with the directory is refused with a cause naming both.
TEST(CentralDirectory, CountThatDisagreesWithTheDirectorySaysSo) {
  TempFolder temp;
  for (const std::uint16_t count : {2, 4}) {
    TestArchive archive;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      archive.entries.push_back(Entry(name, name));
    archive.entriesOnDisk = count;
    archive.entriesTotal = count;
    WriteBytes(temp.path() / "archive.zip", BuildZip(archive));
    std::string cause;
    EXPECT_EQ(ZipCentralDirectory::Open(temp.U16("archive.zip"), &cause), nullptr);
    EXPECT_EQ(cause, count == 2 ? "its central directory of 153 bytes holds more than the 2 "
                                  "records its end record counts"
                                : "its central directory holds 3 readable records, not the 4 its "
                                  "end record counts");
  }
}

// An end record's count of 0xFFFF without a ZIP64 end record is the count: 65,535 entries, as
// writers that turn to ZIP64 only above that number write them.
TEST(CentralDirectory, CountOfAllOnesWithoutZip64EndRecordIsTheCount) {
  TempFolder temp;
  TestArchive source;
  for (int i = 0; i < 0xffff; ++i) source.entries.push_back(Entry("e" + std::to_string(i), ""));
  auto archive = OpenBytes(temp, BuildZip(source));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->EntryCount(), 0xffffu);
  ASSERT_EQ(archive->MoveTo(0xfffe), zip::kZipOk);
  ZipCentralRecord record;
  char name[16];
  ASSERT_EQ(archive->ReadRecord(&record, name, sizeof name), zip::kZipOk);
  EXPECT_STREQ(name, "e65534");
}

TEST(CentralDirectory, EmptyArchiveHasNoEntries) {
  TempFolder temp;
  auto archive = OpenBytes(temp, BuildZip(TestArchive{}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->EntryCount(), 0u);
  EXPECT_EQ(archive->Advance(), zip::kZipEndOfList);
  ZipCentralRecord record;
  EXPECT_EQ(archive->ReadRecord(&record, nullptr, 0), zip::kZipBadArgument);
  EXPECT_EQ(archive->OpenEntry(""), zip::kZipBadArgument);
  bool end = true;
  char byte = 0;
  EXPECT_EQ(archive->ReadEntry(&byte, 1, &end), zip::kZipBadArgument);
  EXPECT_FALSE(end);
}

TEST(CentralDirectory, CommentHoldsNoRecordAndIsSkipped) {
  TempFolder temp;
  auto archive = OpenBytes(temp, BuildZip(WithComment(1007)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->EntryCount(), 1u);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  EXPECT_EQ(Drain(archive.get()).data, "abc");
}

class Prefix : public testing::TestWithParam<std::size_t> {};

// Every offset in the archive is shifted by the prefix: records, local extra fields and data.
TEST_P(Prefix, EverythingIsFoundAtShiftedPositions) {
  TempFolder temp;
  TestArchive source;
  source.prefix.assign(GetParam(), 'P');
  TestEntry first = Entry("first.txt", "stored data");
  first.localExtra = ExtraBlock(0x7777, "local!");
  source.entries.push_back(first);
  source.entries.push_back(Deflated("dir/second.txt", Text(40000)));
  auto archive = OpenBytes(temp, BuildZip(source));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->PrefixLength(), GetParam());
  ASSERT_EQ(archive->EntryCount(), 2u);

  char name[260];
  ZipCentralRecord record;
  ASSERT_EQ(archive->ReadRecord(&record, name, sizeof name), zip::kZipOk);
  EXPECT_STREQ(name, "first.txt");
  ZipLocalLayout layout;
  ASSERT_EQ(archive->CheckLocalHeader(&layout), zip::kZipOk);
  EXPECT_EQ(layout.extraPosition, GetParam() + 30 + 9);
  ASSERT_EQ(layout.extraLength, 10u);
  char extra[10];
  ASSERT_EQ(archive->ReadBytesAt(layout.extraPosition, sizeof extra, extra), zip::kZipOk);
  EXPECT_EQ(std::string(extra + 4, 6), "local!");
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  EXPECT_EQ(Drain(archive.get()).data, "stored data");
  EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);

  ASSERT_EQ(archive->Advance(), zip::kZipOk);
  ASSERT_EQ(archive->ReadRecord(&record, name, sizeof name), zip::kZipOk);
  EXPECT_STREQ(name, "dir/second.txt");
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  const Drained second = Drain(archive.get(), 16384);
  EXPECT_TRUE(second.end);
  EXPECT_EQ(second.data, Text(40000));
  EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Prefix, testing::Values(0u, 1u, 4096u, 70000u));

TEST(CentralDirectory, CursorMovesForwardRewindsAndStopsAtTheLastEntry) {
  TempFolder temp;
  TestArchive source;
  for (int i = 0; i < 5; ++i) {
    TestEntry e = Entry("entry" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x'));
    e.centralExtra = ExtraBlock(0x1234, std::string(static_cast<std::size_t>(i * 7), 'e'));
    e.comment = std::string(static_cast<std::size_t>(i * 3), 'k');
    source.entries.push_back(e);
  }
  auto archive = OpenBytes(temp, BuildZip(source));
  ASSERT_NE(archive, nullptr);
  char name[260];
  ZipCentralRecord record;
  auto nameAt = [&](std::uint32_t index) -> std::string {
    if (archive->MoveTo(index) != zip::kZipOk) return "<move failed>";
    if (archive->ReadRecord(&record, name, sizeof name) != zip::kZipOk) return "<read failed>";
    return name;
  };
  EXPECT_EQ(nameAt(3), "entry3");
  EXPECT_EQ(nameAt(1), "entry1");  // behind the cursor: rescans from the first
  EXPECT_EQ(nameAt(4), "entry4");
  EXPECT_EQ(archive->CurrentIndex(), 4u);
  EXPECT_EQ(archive->Advance(), zip::kZipEndOfList);
  EXPECT_EQ(archive->CurrentIndex(), 4u);
  EXPECT_EQ(nameAt(4), "entry4");
  EXPECT_EQ(archive->MoveTo(5), zip::kZipEndOfList);
  EXPECT_EQ(archive->Rewind(), zip::kZipOk);
  EXPECT_EQ(archive->CurrentIndex(), 0u);
  EXPECT_EQ(nameAt(0), "entry0");
}

TEST(CentralDirectory, NameThatDoesNotFitTheBufferIsRefused) {
  TempFolder temp;
  TestArchive source;
  source.entries.push_back(Entry(std::string(259, 'n'), "fits"));
  source.entries.push_back(Entry(std::string(260, 'n'), "too long"));
  auto archive = OpenBytes(temp, BuildZip(source));
  ASSERT_NE(archive, nullptr);
  char name[260];
  ZipCentralRecord record;
  ASSERT_EQ(archive->ReadRecord(&record, name, sizeof name), zip::kZipOk);
  EXPECT_EQ(std::string(name), std::string(259, 'n'));
  ASSERT_EQ(archive->Advance(), zip::kZipOk);
  EXPECT_EQ(archive->ReadRecord(&record, name, sizeof name), zip::kZipBadArgument);
  EXPECT_EQ(archive->ReadRecord(&record, nullptr, 0), zip::kZipOk);
  EXPECT_EQ(record.nameLength, 260u);
}

// A record that cannot be read leaves the directory short of its count: the archive is refused
// when it is opened, before any entry of it is read.
TEST(CentralDirectory, BrokenCentralRecordRefusesTheArchive) {
  TempFolder temp;
  TestArchive source;
  source.entries.push_back(Entry("a", "1"));
  source.entries.push_back(Entry("b", "2"));
  std::string bytes = BuildZip(source);
  const std::size_t second = bytes.rfind("PK\x01\x02");
  bytes[second + 3] = 9;
  WriteBytes(temp.path() / "archive.zip", bytes);
  std::string cause;
  EXPECT_EQ(ZipCentralDirectory::Open(temp.U16("archive.zip"), &cause), nullptr);
  EXPECT_EQ(cause,
            "its central directory holds 1 readable record, not the 2 its end record counts");
}

struct LocalCase {
  const char* name;
  TestEntry entry;
  int status;
};

class LocalHeader : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalHeader, CheckAgainstCentralRecord) {
  TempFolder temp;
  auto archive = OpenBytes(temp, BuildZip(OneEntry(GetParam().entry)));
  ASSERT_NE(archive, nullptr);
  ZipLocalLayout layout;
  EXPECT_EQ(archive->CheckLocalHeader(&layout), GetParam().status);
  if (GetParam().status != zip::kZipOk) {
    EXPECT_EQ(archive->OpenEntry(""), zip::kZipBadArchive);
    return;
  }
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  const Drained drained = Drain(archive.get());
  EXPECT_TRUE(drained.end);
  EXPECT_EQ(drained.data, GetParam().entry.data);
  EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);
}

std::vector<LocalCase> LocalCases() {
  std::vector<LocalCase> cases;
  cases.push_back({"Stored", Entry("s", "stored"), zip::kZipOk});
  cases.push_back({"Deflated", Deflated("d", Text(5000)), zip::kZipOk});
  TestEntry other = Entry("bzip", "data");
  other.method = 12;
  cases.push_back({"MethodTwelve", other, zip::kZipBadArchive});
  TestEntry methods = Entry("m", "data");
  methods.localMethod = 8;
  cases.push_back({"MethodsDiffer", methods, zip::kZipBadArchive});
  TestEntry nameLength = Entry("n", "data");
  nameLength.localNameLength = 2;
  cases.push_back({"NameLengthsDiffer", nameLength, zip::kZipBadArchive});
  TestEntry zeroed = Entry("z", "data");
  zeroed.zeroLocalSizes = true;
  cases.push_back({"ZeroedWithoutDescriptorFlag", zeroed, zip::kZipBadArchive});
  TestEntry descriptor = Deflated("dd", Text(3000));
  descriptor.flags = 8;
  descriptor.zeroLocalSizes = true;
  cases.push_back({"DataDescriptorWithZeroedFields", descriptor, zip::kZipOk});
  TestEntry storedDescriptor = Entry("sd", "stored with descriptor");
  storedDescriptor.flags = 8;
  storedDescriptor.zeroLocalSizes = true;
  cases.push_back({"StoredDataDescriptor", storedDescriptor, zip::kZipOk});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalHeader, testing::ValuesIn(LocalCases()),
                         [](const testing::TestParamInfo<LocalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(EntryStream, ZeroLengthEntryEndsAtOnce) {
  TempFolder temp;
  for (const TestEntry& entry : {Entry("empty", ""), Deflated("empty", "")}) {
    auto archive = OpenBytes(temp, BuildZip(OneEntry(entry)));
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
    char buffer[16];
    bool end = false;
    EXPECT_EQ(archive->ReadEntry(buffer, sizeof buffer, &end), 0);
    EXPECT_TRUE(end);
    EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);
  }
}

TEST(EntryStream, ZeroLengthReadDeliversNothing) {
  TempFolder temp;
  auto archive = OpenBytes(temp, BuildZip(OneEntry(Entry("a", "abc"))));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  char buffer[4];
  bool end = true;
  EXPECT_EQ(archive->ReadEntry(buffer, 0, &end), 0);
  EXPECT_FALSE(end);
  EXPECT_EQ(Drain(archive.get()).data, "abc");
}

TEST(EntryStream, StoredEntryWithShortDataDeliversWhatThereIsThenNothing) {
  TempFolder temp;
  TestEntry entry = Entry("short", std::string(5000, 's'));
  entry.storedBytes = std::string(1200, 's');  // the records claim 1200 of 5000 bytes
  auto archive = OpenBytes(temp, BuildZip(OneEntry(entry)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  const Drained drained = Drain(archive.get(), 1000);
  EXPECT_EQ(drained.status, 0);
  EXPECT_FALSE(drained.end);
  EXPECT_EQ(drained.data.size(), 1200u);
  EXPECT_LE(drained.calls, 3);
  bool end = true;
  char buffer[100];
  EXPECT_EQ(archive->ReadEntry(buffer, sizeof buffer, &end), 0);  // again: still nothing, no end
  EXPECT_FALSE(end);
  EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);  // the end was not reached: no CRC verdict
}

// Data said to run beyond the end of the file runs through the central directory first: the
// archive is refused before any of it is read.
TEST(EntryStream, StoredDataBeyondTheFileIsRefusedAtOpen) {
  TempFolder temp;
  TestEntry entry = Entry("cut", "abc");
  entry.compressedSize = 100000;  // more bytes than the file holds
  entry.uncompressedSize = 100000;
  EXPECT_EQ(OpenBytes(temp, BuildZip(OneEntry(entry))), nullptr);
}

TEST(EntryStream, CrcMismatchIsReportedOnClose) {
  TempFolder temp;
  for (TestEntry entry : {Entry("s", "some data"), Deflated("d", Text(20000))}) {
    entry.crc32 = Crc32(entry.data) ^ 0x00100000u;
    auto archive = OpenBytes(temp, BuildZip(OneEntry(entry)));
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
    const Drained drained = Drain(archive.get());
    EXPECT_TRUE(drained.end);
    EXPECT_EQ(drained.data, entry.data);
    EXPECT_EQ(archive->CloseEntry(), zip::kZipCrcMismatch) << entry.name;
    EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);  // nothing open any more
  }
}

// A damaged byte anywhere in deflated data: a negative status, data that fails its CRC, or (when
// the damage does not touch the output, as with the final-block bit) the original data.
TEST(EntryStream, DamagedDeflateDataNeverPassesUnnoticed) {
  TempFolder temp;
  const TestEntry good = Deflated("d", Text(30000));
  const std::string deflated = RawDeflate(good.data);
  for (std::size_t at = 0; at < deflated.size(); at += deflated.size() / 23 + 1) {
    for (const int mask : {0x01, 0x40, 0xff}) {
      TestEntry entry = good;
      entry.storedBytes = deflated;
      (*entry.storedBytes)[at] = static_cast<char>((*entry.storedBytes)[at] ^ mask);
      auto archive = OpenBytes(temp, BuildZip(OneEntry(entry)));
      ASSERT_NE(archive, nullptr);
      ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
      const Drained drained = Drain(archive.get());
      const int closed = archive->CloseEntry();
      const bool noticed = drained.status < 0 || !drained.end || closed == zip::kZipCrcMismatch;
      EXPECT_TRUE(noticed || drained.data == good.data) << "byte " << at << " mask " << mask;
    }
  }
}

TEST(EntryStream, TruncatedDeflateDataFails) {
  TempFolder temp;
  const std::string data = Text(30000);
  const std::string deflated = RawDeflate(data);
  TestEntry cut = Deflated("cut", data);
  cut.storedBytes = deflated.substr(0, deflated.size() / 2);
  auto archive = OpenBytes(temp, BuildZip(OneEntry(cut)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  EXPECT_LT(Drain(archive.get()).status, 0);
}

TEST(EntryStream, DeflateStreamEndingBeforeTheSizeFails) {
  TempFolder temp;
  TestEntry longer = Deflated("longer", Text(1000));
  longer.uncompressedSize = 1500;  // the stream ends at 1000 bytes
  auto archive = OpenBytes(temp, BuildZip(OneEntry(longer)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  EXPECT_EQ(Drain(archive.get()).status, Z_DATA_ERROR);
}

TEST(EntryStream, DeflateOutputBeyondTheSizeIsNotDelivered) {
  TempFolder temp;
  TestEntry shorter = Deflated("shorter", Text(1000));
  shorter.uncompressedSize = 600;
  shorter.crc32 = Crc32(Text(1000).substr(0, 600));
  auto archive = OpenBytes(temp, BuildZip(OneEntry(shorter)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  const Drained drained = Drain(archive.get(), 256);
  EXPECT_TRUE(drained.end);
  EXPECT_EQ(drained.data, Text(1000).substr(0, 600));
  EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);
}

// Text that deflate shrinks only to about half, so that a large entry spans many input chunks.
std::string MixedText(std::size_t size) {
  std::string out;
  std::uint32_t state = 12345;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += std::to_string(state >> 8);
    out += (state & 0x300) == 0 ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

// A large entry read in chunks of many sizes, smaller and larger than the reader's own buffers,
// arrives whole and passes its CRC-32; cut short, it fails after delivering only true bytes.
TEST(EntryStream, LargeDeflatedEntryReadsWholeInAnyChunkSize) {
  TempFolder temp;
  const TestEntry whole = Deflated("large", MixedText(700000));
  TestEntry cut = whole;
  const std::string deflated = RawDeflate(whole.data);
  cut.storedBytes = deflated.substr(0, deflated.size() * 3 / 4);
  for (const std::uint32_t chunk : {1u, 1000u, 16384u, 65537u, 262144u, 300000u, 700000u}) {
    auto archive = OpenBytes(temp, BuildZip(OneEntry(whole)));
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
    const Drained drained = Drain(archive.get(), chunk);
    EXPECT_EQ(drained.status, 0) << chunk;
    EXPECT_TRUE(drained.end) << chunk;
    EXPECT_TRUE(drained.data == whole.data) << chunk;
    EXPECT_EQ(archive->CloseEntry(), zip::kZipOk) << chunk;

    // Closed before the file is written anew: Windows does not let an open file be replaced.
    archive.reset();
    archive = OpenBytes(temp, BuildZip(OneEntry(cut)));
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
    const Drained failed = Drain(archive.get(), chunk);
    EXPECT_LT(failed.status, 0) << chunk;
    EXPECT_FALSE(failed.end) << chunk;
    EXPECT_LT(failed.data.size(), whole.data.size()) << chunk;
    EXPECT_TRUE(whole.data.compare(0, failed.data.size(), failed.data) == 0) << chunk;
    bool end = true;
    char byte = 0;
    EXPECT_LT(archive->ReadEntry(&byte, 1, &end), 0) << chunk;  // the failure stays
    EXPECT_FALSE(end) << chunk;
  }
}

// `data` deflated as if `dictionary` had come before it: its matches reach back into bytes that a
// reader of the entry alone does not have.
std::string DeflatedAfterDictionary(const std::string& dictionary, const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())),
            Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `data` deflated into blocks none of which is the last: the stream goes on after them.
std::string DeflatedNotFinal(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Read into one buffer with room to spare or in small chunks, every entry gives the same answer,
// good data and bad alike, and the answer is the one zlib's stream gives for it, whichever
// inflater the build has: the status of the first failing read (0: none), whether the end was
// reached, how many bytes came, and what closing the entry answers.
TEST(EntryStream, EntryReadAtOnceAnswersAsInSmallChunks) {
  TempFolder temp;
  const std::string data = MixedText(40000);
  const std::string deflated = RawDeflate(data);
  struct Case {
    const char* what;
    TestEntry entry;
    int status;
    bool end;
    std::size_t delivered;  // SIZE_MAX: fewer than the entry's bytes, all of them true
    int closed;
  };
  constexpr std::size_t kSome = SIZE_MAX;
  std::vector<Case> cases;
  cases.push_back({"good", Deflated("e", data), 0, true, 40000, zip::kZipOk});
  cases.push_back({"cut short", Deflated("e", data), Z_BUF_ERROR, false, kSome, zip::kZipOk});
  cases.back().entry.storedBytes = deflated.substr(0, deflated.size() / 2);
  cases.push_back({"a damaged literal", Deflated("e", data), 0, true, 40000, zip::kZipCrcMismatch});
  cases.back().entry.storedBytes = deflated;
  (*cases.back().entry.storedBytes)[deflated.size() / 3] ^= 0x5a;
  cases.push_back(
      {"a reserved block type", Deflated("e", data), Z_DATA_ERROR, false, 0, zip::kZipOk});
  cases.back().entry.storedBytes = deflated;
  (*cases.back().entry.storedBytes)[0] |= 0x06;
  cases.push_back({"a distance before the start", Deflated("e", data), Z_DATA_ERROR, false, kSome,
                   zip::kZipOk});
  cases.back().entry.storedBytes = DeflatedAfterDictionary(data.substr(0, 20000), data);
  cases.push_back({"stream ends before the size", Deflated("e", data), Z_DATA_ERROR, false, 40000,
                   zip::kZipOk});
  cases.back().entry.uncompressedSize = 50000;
  cases.push_back(
      {"stream goes on after the size", Deflated("e", data), 0, true, 30000, zip::kZipOk});
  cases.back().entry.uncompressedSize = 30000;
  cases.back().entry.crc32 = Crc32(data.substr(0, 30000));
  cases.push_back({"wrong CRC-32", Deflated("e", data), 0, true, 40000, zip::kZipCrcMismatch});
  cases.back().entry.crc32 = Crc32(data) ^ 0x10u;
  // The entry's data ends with its declared bytes: what follows them is never judged, so a
  // damaged block header after a block that is not the last changes nothing.
  cases.push_back(
      {"a damaged block header after the data", Deflated("e", data), 0, true, 40000, zip::kZipOk});
  cases.back().entry.storedBytes = DeflatedNotFinal(data) + "\x07\xff\xff\xff";
  for (const Case& c : cases) {
    for (const std::uint32_t chunk : {1000u, 262144u}) {
      auto archive = OpenBytes(temp, BuildZip(OneEntry(c.entry)));
      ASSERT_NE(archive, nullptr);
      ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
      const Drained read = Drain(archive.get(), chunk);
      EXPECT_EQ(read.status, c.status) << c.what << ", chunk " << chunk;
      EXPECT_EQ(read.end, c.end) << c.what << ", chunk " << chunk;
      if (c.delivered == kSome) {
        EXPECT_LT(read.data.size(), data.size()) << c.what << ", chunk " << chunk;
      } else {
        EXPECT_EQ(read.data.size(), c.delivered) << c.what << ", chunk " << chunk;
      }
      if (c.closed != zip::kZipCrcMismatch) {
        EXPECT_TRUE(data.compare(0, read.data.size(), read.data) == 0) << c.what << ", " << chunk;
      }
      EXPECT_EQ(archive->CloseEntry(), c.closed) << c.what << ", chunk " << chunk;
      if (chunk == 262144u && c.status == 0) {
        EXPECT_EQ(read.calls, 1) << c.what;
      }
    }
  }
}

struct CipherCase {
  const char* name;
  std::uint16_t method;
  std::uint16_t flags;  // 8: the check byte comes from the DOS time
  const char* password;
  int status;  // of the first read
};

class Encryption : public testing::TestWithParam<CipherCase> {};

TEST_P(Encryption, EmptyPasswordOpensOnlyWhatItEncrypted) {
  TempFolder temp;
  TestEntry entry = GetParam().method == 8 ? Deflated("secret.txt", Text(40000))
                                           : Entry("secret.txt", Text(40000));
  entry.flags = GetParam().flags;
  entry.password = GetParam().password;
  auto archive = OpenBytes(temp, BuildZip(OneEntry(entry)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  const Drained drained = Drain(archive.get(), 16384);
  EXPECT_EQ(drained.status, GetParam().status);
  if (GetParam().status == zip::kZipOk) {
    EXPECT_TRUE(drained.end);
    EXPECT_EQ(drained.data, entry.data);
    EXPECT_EQ(archive->CloseEntry(), zip::kZipOk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Encryption,
    testing::Values(CipherCase{"StoredEmpty", 0, 0, "", zip::kZipOk},
                    CipherCase{"DeflatedEmpty", 8, 0, "", zip::kZipOk},
                    CipherCase{"DescriptorEmpty", 8, 8, "", zip::kZipOk},
                    CipherCase{"StoredOther", 0, 0, "secret", zip::kZipPasswordFailed},
                    CipherCase{"DeflatedOther", 8, 0, "secret", zip::kZipPasswordFailed},
                    CipherCase{"DescriptorOther", 8, 8, "pelmo", zip::kZipPasswordFailed}),
    [](const testing::TestParamInfo<CipherCase>& info) { return std::string(info.param.name); });

TEST(Encryption, EntryShorterThanItsHeaderFails) {
  TempFolder temp;
  TestEntry entry = Entry("tiny", "x");
  entry.flags = 1;
  entry.storedBytes = std::string(5, 'h');
  auto archive = OpenBytes(temp, BuildZip(OneEntry(entry)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->OpenEntry(""), zip::kZipOk);
  const Drained drained = Drain(archive.get());
  EXPECT_FALSE(drained.end);
  EXPECT_TRUE(drained.data.empty());
}

}  // namespace
