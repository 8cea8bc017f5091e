// The safe replacement and the private temporary file on the system's own calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/temp.h"
#include "platform/win32/system.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

using testing_support::FileBytes;

// Each test works in its own folder; At gives a path inside it and Open gives a Folder over it for
// the replacement calls.
class Win32Replacement : public testing::Test {
 protected:
  fs::path At(const std::string& name) const { return folder_.path() / name; }
  Folder Open() const { return Folder::Open(folder_.path().u16string()); }
  testsupport::TempFolder folder_{"pelmo-replace"};
};

TEST_F(Win32Replacement, ACommitReplacesAReadOnlyFileAndADiscardLeavesItAsItWas) {
  { std::ofstream(At("zulp.dol")) << "old"; }
  // The file to be replaced is read-only, so the commit below must succeed despite that attribute.
  SetFileAttributesW(At("zulp.dol").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  const Folder folder = Open();
  ASSERT_TRUE(folder.IsOpen());
  {
    // This replacement leaves its scope without Commit, and the check below shows the target keeps
    // its old bytes.
    ReplacementFile discarded = ReplacementFile::Create(folder, u"zulp.dol");
    ASSERT_TRUE(discarded.IsOpen());
    ASSERT_TRUE(discarded.Data().Write("half", 4));
  }
  EXPECT_EQ(FileBytes(At("zulp.dol")), "old");
  ReplacementFile replacement = ReplacementFile::Create(folder, u"zulp.dol");
  ASSERT_TRUE(replacement.Data().Write("new", 3));
  ASSERT_TRUE(replacement.Commit(kAttrArchive));
  EXPECT_EQ(FileBytes(At("zulp.dol")), "new");
  // The attributes passed to Commit replace the old ones, so kAttrArchive leaves the file
  // writable.
  EXPECT_EQ(GetFileAttributesW(At("zulp.dol").wstring().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  std::size_t entries = 0;
  // Counts the folder's entries, adding each exists() result as 0 or 1.
  for (const auto& entry : fs::directory_iterator(folder_.path())) entries += entry.exists();
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST_F(Win32Replacement, ANewNameAndAFolderInTheWay) {
  const Folder folder = Open();
  ReplacementFile fresh = ReplacementFile::Create(folder, u"a.bin");
  ASSERT_TRUE(fresh.Data().Write("a", 1));
  ASSERT_TRUE(fresh.Commit(kAttrReadOnly));
  EXPECT_NE(GetFileAttributesW(At("a.bin").wstring().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesW(At("a.bin").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);

  fs::create_directory(At("private"));
  // Create succeeds even though a folder has the name; only Commit fails, and the folder survives.
  ReplacementFile blocked = ReplacementFile::Create(folder, u"private");
  ASSERT_TRUE(blocked.IsOpen());
  EXPECT_FALSE(blocked.Commit(kAttrArchive));
  EXPECT_TRUE(fs::is_directory(At("private")));
  // Empty names, ".." and names with either separator are refused by both Create and MakeChild.
  for (const char16_t* bad : {u"", u"..", u"a\\b", u"a/b"}) {
    EXPECT_FALSE(ReplacementFile::Create(folder, bad).IsOpen());
    EXPECT_FALSE(folder.MakeChild(bad).IsOpen());
  }
}

TEST_F(Win32Replacement, FolderChildrenAndDeletions) {
  const Folder folder = Open();
  const Folder made = folder.MakeChild(u"private");
  ASSERT_TRUE(made.IsOpen());
  // MakeChild answers an open folder when the child already exists, while OpenChild fails for a
  // missing name.
  EXPECT_TRUE(folder.MakeChild(u"private").IsOpen());  // already there
  EXPECT_TRUE(folder.OpenChild(u"private").IsOpen());
  EXPECT_FALSE(folder.OpenChild(u"missing").IsOpen());
  { std::ofstream(At("korvane.dol")) << "x"; }
  SetFileAttributesW(At("korvane.dol").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(folder.MakeChild(u"korvane.dol").IsOpen());  // a file is no folder
  EXPECT_TRUE(folder.DeleteFile(u"korvane.dol"));           // read-only or not
  EXPECT_FALSE(fs::exists(At("korvane.dol")));
  EXPECT_FALSE(folder.DeleteFile(u"private"));  // a folder is not deleted as a file
  { std::ofstream(At("private") / "f") << "f"; }
  EXPECT_FALSE(folder.RemoveFolder(u"private"));  // not empty
  // Deleting through the child Folder empties private again.
  EXPECT_TRUE(made.DeleteFile(u"f"));
}

TEST_F(Win32Replacement, ATemporaryFileReplacesALeftoverAndCanBeRemoved) {
  { std::ofstream(At("zulp.zip")) << "left over"; }
  const std::u16string path = At("zulp.zip").u16string();
  // Create takes the path of an existing leftover file and replaces it.
  TempFile file = TempFile::Create(path);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(file.Write("PK", 2));
  // A second handle can read the 2 bytes while the writer is still open.
  File reader = file.OpenReader();  // while it is still open
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.Size(), 2);
  reader.Close();
  // A path whose folder does not exist gives a closed TempFile.
  EXPECT_FALSE(TempFile::Create(At("missing-folder").u16string() + u"\\x").IsOpen());
  file.Remove();
  EXPECT_FALSE(fs::exists(At("zulp.zip")));
}

}  // namespace
