// The causes the file services hand back, on either host: each is the failed call's own, never
// what an earlier call left behind, and a call that succeeds leaves the caller's cause alone.

#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/temp.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// NotFound and NotEmpty are the two kinds the predicates tell apart; OtherCause is a failure that
// matches neither, and NoCause is a success that must leave the cause unset.
enum class Expect { NotFound, NotEmpty, OtherCause, NoCause };

struct CauseCase {
  const char* name;
  // Runs one call below `root` (a folder holding "file.txt" and "full/kept.txt"); answers
  // whether it succeeded.
  std::function<bool(const fs::path& root, const platform::Folder& folder,
                     platform::SystemError* cause)>
      call;
  Expect expect;
};

// Lets gtest print a case by its name instead of the struct's bytes, so a failing parameter is
// named in the output.
void PrintTo(const CauseCase& c, std::ostream* out) {
  *out << c.name;
}

// Full path of a name inside the root, for the calls that take a path instead of a name relative
// to the open folder.
std::u16string At(const fs::path& root, const char* name) {
  return (root / name).u16string();
}

// Each case runs against a fresh root, so deleting file.txt in the last case cannot touch any
// other case; a folder opened as a file, a folder made over a file and a temporary file over a
// folder each fail with a cause of neither named kind.
const CauseCase kCases[] = {
    {"deleting a name that is not there",
     [](const fs::path&, const platform::Folder& folder, platform::SystemError* cause) {
       return folder.DeleteFile(u"missing.txt", cause);
     },
     Expect::NotFound},
    {"removing a folder that is not there",
     [](const fs::path&, const platform::Folder& folder, platform::SystemError* cause) {
       return folder.RemoveFolder(u"missing", cause);
     },
     Expect::NotFound},
    {"removing a folder that holds a file",
     [](const fs::path&, const platform::Folder& folder, platform::SystemError* cause) {
       return folder.RemoveFolder(u"full", cause);
     },
     Expect::NotEmpty},
    {"opening a file that is not there",
     [](const fs::path& root, const platform::Folder&, platform::SystemError* cause) {
       return platform::File::OpenRegular(At(root, "missing.txt"), platform::ShareMode::Read, cause)
           .IsOpen();
     },
     Expect::NotFound},
    {"opening a folder as a regular file",
     [](const fs::path& root, const platform::Folder&, platform::SystemError* cause) {
       return platform::File::OpenRegular(At(root, "full"), platform::ShareMode::Read, cause)
           .IsOpen();
     },
     Expect::OtherCause},
    {"making a folder where a file is",
     [](const fs::path&, const platform::Folder& folder, platform::SystemError* cause) {
       return folder.MakeChild(u"file.txt", cause).IsOpen();
     },
     Expect::OtherCause},
    {"a temporary file in a folder that is not there",
     [](const fs::path& root, const platform::Folder&, platform::SystemError* cause) {
       // Here it is the parent folder that is missing, not the file, and that still counts as not
       // found.
       return platform::TempFile::Create((root / "missing" / "package.zip").u16string(), cause)
           .IsOpen();
     },
     Expect::NotFound},
    {"a temporary file where a folder is",
     [](const fs::path& root, const platform::Folder&, platform::SystemError* cause) {
       return platform::TempFile::Create(At(root, "full"), cause).IsOpen();
     },
     Expect::OtherCause},
    {"opening a file that is there",
     [](const fs::path& root, const platform::Folder&, platform::SystemError* cause) {
       return platform::File::OpenRegular(At(root, "file.txt"), platform::ShareMode::Read, cause)
           .IsOpen();
     },
     Expect::NoCause},
    {"deleting a file that is there",
     [](const fs::path&, const platform::Folder& folder, platform::SystemError* cause) {
       return folder.DeleteFile(u"file.txt", cause);
     },
     Expect::NoCause},
};

class Causes : public testing::TestWithParam<CauseCase> {};

TEST_P(Causes, AreTheFailedCallsOwn) {
  const CauseCase& c = GetParam();
  testsupport::TempFolder root("pelmo-causes");
  std::ofstream(root.path() / "file.txt") << "data";
  // "full" holds kept.txt, so removing it fails as not empty; it is also a folder where the open,
  // make and temporary-file cases expect a file.
  fs::create_directory(root.path() / "full");
  std::ofstream(root.path() / "full" / "kept.txt") << "kept";
  // Folder calls below take names relative to this open root.
  const platform::Folder folder = platform::Folder::Open(root.path().u16string());
  ASSERT_TRUE(folder.IsOpen());
  // An earlier failure on the same thread, of another kind, leaves the system's error state set.
  ASSERT_FALSE(platform::CreateDirectory(root.path().u16string()));

  // Starts unset, so a cause set after the call can only come from the call itself, and a success
  // must leave it unset.
  platform::SystemError cause;
  const bool succeeded = c.call(root.path(), folder, &cause);
  EXPECT_EQ(succeeded, c.expect == Expect::NoCause);
  EXPECT_EQ(cause.IsSet(), c.expect != Expect::NoCause);
  // At most one predicate may hold for a given case; the text is printed on failure to show what
  // the system reported.
  EXPECT_EQ(platform::IsNotFound(cause), c.expect == Expect::NotFound) << cause.text;
  EXPECT_EQ(platform::IsNotEmpty(cause), c.expect == Expect::NotEmpty) << cause.text;
  if (cause.IsSet()) {
    EXPECT_FALSE(cause.text.empty());
    // A text of "Success" would mean the message was built from an error state the failed call had
    // not set.
    EXPECT_EQ(cause.text.find("Success"), std::string::npos) << cause.text;
  }
}

// Test names may hold only letters, digits and underscores; the case names here are letters and
// spaces, so turning each space into an underscore is enough.
INSTANTIATE_TEST_SUITE_P(Table, Causes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CauseCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
