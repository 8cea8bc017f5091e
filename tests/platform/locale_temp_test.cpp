/*
 * Tests the locale and temporary-folder services against the real environment and file system on
 * Linux. An Environment object records each variable before changing it and puts them all back
 * when it is destroyed, so a test may change the same name several times. Language ids come from
 * locale names and from LC_ALL, LC_MESSAGES and LANG, in that order of precedence. Temporary paths
 * are checked in mkdtemp scratch folders under /tmp: an answer is acceptable only as a directory,
 * not a link, owned by the effective user with mode 0700. TempFile is checked to replace planted
 * links and to keep its own file after the name is swapped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/temp.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Sets (or unsets, for nullptr) environment variables for one test, restoring them afterwards.
class Environment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The presence flag is kept apart from the value, so an unset variable is told from one set to
    // an empty string and is restored as unset.
    saved_.push_back({name, old != nullptr, old ? old : ""});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Undoes the calls newest first, so when a name was set twice its first record, holding the
  // value from before the test, is applied last and wins.
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The four ja cases show that a territory, a codeset or none at all give one id. C, POSIX,
// C.UTF-8, an unknown name and the empty name all give the same id as en_US.UTF-8.
TEST(LangIdFromLocaleName, KnownAndUnknownLocales) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"ja_JP.UTF-8", 0x0411}, {"ja_JP", 0x0411},
      {"ja", 0x0411},          {"ja_JP.eucJP", 0x0411},
      {"en_US.UTF-8", 0x0409}, {"de_DE.UTF-8", 0x0407},
      {"de", 0x0407},          {"zh_CN.UTF-8", 0x0804},
      {"C", 0x0409},           {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},     {"xx_YY", 0x0409},
      {"fr_FR@euro", 0x040C},  {"", 0x0409},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(platform::LangIdFromLocaleName(name), id) << name;
}

// With only LANG set, the id follows LANG. LC_MESSAGES then overrides it, LC_ALL overrides both,
// and an empty LC_ALL falls back to LC_MESSAGES again.
TEST(GetUserDefaultLangID, LcAllThenLcMessagesThenLang) {
  Environment env;
  env.Set("LC_ALL", nullptr);
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", "ja_JP.UTF-8");
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0411);
  env.Set("LC_MESSAGES", "de_DE.UTF-8");
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0407);
  env.Set("LC_ALL", "ja_JP.UTF-8");
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0411);
  env.Set("LC_ALL", "");  // empty counts as unset
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0407);
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", nullptr);
  // With all three unset, the answer is the same default that an unknown locale name gives.
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0409);
}

// A TMPDIR that is the user's own folder is used as given. mkdtemp makes it with mode 0700, owned
// by the caller. The answer ends in exactly one '/', whether or not TMPDIR already had one.
TEST(GetTempPath, UsesTmpdirWhenUsable) {
  Environment env;
  char pattern[] = "/tmp/pelmo-tmpdir-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  env.Set("TMPDIR", dir.c_str());
  EXPECT_EQ(platform::Utf16ToUtf8(platform::GetTempPath()), dir + "/");
  env.Set("TMPDIR", (dir + "/").c_str());
  EXPECT_EQ(platform::Utf16ToUtf8(platform::GetTempPath()), dir + "/");
  fs::remove_all(dir);
}

// Each test gets a fresh folder that stands for a shared /tmp. folder_ is the name the private
// folder should take in it, pelmo- followed by the effective uid, for example pelmo-1000 for uid
// 1000.
class SharedTmp : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmo-shared-XXXXXX";
    shared_ = mkdtemp(pattern);
    folder_ = shared_ + "/pelmo-" + std::to_string(geteuid());
  }
  void TearDown() override { fs::remove_all(shared_); }
  std::string shared_;
  std::string folder_;
};

// The folder is created when missing and answered with a trailing slash.
TEST_F(SharedTmp, MakesAPrivateFolder) {
  ASSERT_EQ(platform::Utf16ToUtf8(platform::PrivateTempPathUnder(shared_)), folder_ + "/");
  struct stat st {};
  // lstat rather than stat, so a symbolic link at the name fails S_ISDIR instead of being
  // followed.
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A second call takes the folder it made.
  EXPECT_EQ(platform::Utf16ToUtf8(platform::PrivateTempPathUnder(shared_)), folder_ + "/");
}

// A link at the expected name gives an empty answer, not a path into the link's target.
TEST_F(SharedTmp, RefusesAPlantedSymlink) {
  fs::create_directory(shared_ + "/elsewhere");
  fs::create_directory_symlink(shared_ + "/elsewhere", folder_);
  EXPECT_TRUE(platform::PrivateTempPathUnder(shared_).empty());
}

TEST_F(SharedTmp, RefusesAFolderOthersCanReachOrAFile) {
  fs::create_directory(folder_);
  // With the default replace option this sets mode 0777, so group and others can enter and write.
  fs::permissions(folder_, fs::perms::all);
  EXPECT_TRUE(platform::PrivateTempPathUnder(shared_).empty());
  // The folder is removed first, so that a plain file can take the same name for the second check.
  fs::remove(folder_);
  { std::ofstream(folder_) << "x"; }
  EXPECT_TRUE(platform::PrivateTempPathUnder(shared_).empty());
}

// This test uses the real /tmp and does not remove the folder it causes to be made there.
TEST(GetTempPath, FallsBackToThePrivateFolderUnderTmp) {
  Environment env;
  env.Set("TMPDIR", "/nonexistent/folder");
  EXPECT_EQ(platform::Utf16ToUtf8(platform::GetTempPath()),
            "/tmp/pelmo-" + std::to_string(geteuid()) + "/");
}

namespace tempfolders {

std::string Slashed(const std::string& path) {
  return path + "/";
}

// The tests' own privacy check: lstat must show a directory owned by the effective uid, with
// permission bits exactly 0700. A link, or a mode of 0750, fails it.
bool IsPrivate(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 0777) == 0700;
}

// A folder that stands in for TMPDIR, set up as one case says, inside a scratch folder.
struct TmpdirCase {
  const char* name;
  // Builds the case's folder or file under the scratch folder and returns the value to put in
  // TMPDIR.
  std::function<std::string(const std::string& scratch)> make;  // answers TMPDIR
  // The temporary path expected: TMPDIR itself, "<TMPDIR>/pelmo-<uid>", or one under /tmp.
  enum { Itself, Below, UnderTmp } expected;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const TmpdirCase& c, std::ostream* out) {
  *out << c.name;
}

// The replace option sets the mode exactly, whatever umask applied at creation. The path is
// returned so a case can pass it on as TMPDIR.
std::string MakeFolder(const std::string& path, fs::perms perms) {
  fs::create_directory(path);
  fs::permissions(path, perms, fs::perm_options::replace);
  return path;
}

// Sticky shared folders, and folders others can read but not write, get pelmo-<uid> made below
// them. World-writable folders without the sticky bit, links, folders nested in an open one, and
// files all send the answer to /tmp.
const TmpdirCase kTmpdirCases[] = {
    {"the user's own 0700 folder",
     [](const std::string& s) { return MakeFolder(s + "/own", fs::perms::owner_all); },
     TmpdirCase::Itself},
    {"a shared folder with the sticky bit, as /tmp",
     [](const std::string& s) {
       return MakeFolder(s + "/shared", fs::perms::all | fs::perms::sticky_bit);
     },
     TmpdirCase::Below},
    {"world-writable without the sticky bit",
     [](const std::string& s) { return MakeFolder(s + "/open", fs::perms::all); },
     TmpdirCase::UnderTmp},
    {"a folder others can read",
     [](const std::string& s) {
       // The mode is 0745: others can read and enter but not write, so the folder is used as a
       // parent.
       return MakeFolder(s + "/readable", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::others_read | fs::perms::others_exec);
     },
     TmpdirCase::Below},
    {"a symbolic link to the user's own folder",
     [](const std::string& s) {
       MakeFolder(s + "/real", fs::perms::owner_all);
       fs::create_directory_symlink(s + "/real", s + "/link");
       // TMPDIR names the link itself, so the real folder being private does not help.
       return s + "/link";
     },
     TmpdirCase::UnderTmp},
    {"the user's folder inside a world-writable one",
     [](const std::string& s) {
       // The inner folder is private, but its parent is world-writable without the sticky bit.
       MakeFolder(s + "/open", fs::perms::all);
       return MakeFolder(s + "/open/mine", fs::perms::owner_all);
     },
     TmpdirCase::UnderTmp},
    {"a file",
     [](const std::string& s) {
       std::ofstream(s + "/file") << "x";
       return s + "/file";
     },
     TmpdirCase::UnderTmp},
};

// env_ is a member, so TMPDIR is restored when the fixture is destroyed, which happens after
// TearDown has removed the scratch folder.
class Tmpdir : public testing::TestWithParam<TmpdirCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmo-tmpdir-XXXXXX";
    scratch_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(scratch_); }
  std::string scratch_;
  Environment env_;
};

TEST_P(Tmpdir, TheTemporaryPathIsAlwaysPrivate) {
  const std::string tmpdir = GetParam().make(scratch_);
  env_.Set("TMPDIR", tmpdir.c_str());
  const std::string path = platform::Utf16ToUtf8(platform::GetTempPath());
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(path.back(), '/');
  // The trailing slash is stripped before lstat, which needs the folder's own name.
  EXPECT_TRUE(IsPrivate(path.substr(0, path.size() - 1))) << path;
  const std::string uid = std::to_string(geteuid());
  switch (GetParam().expected) {
    case TmpdirCase::Itself:
      EXPECT_EQ(path, Slashed(tmpdir));
      break;
    case TmpdirCase::Below:
      EXPECT_EQ(path, Slashed(tmpdir + "/pelmo-" + uid));
      break;
    case TmpdirCase::UnderTmp:
      // rfind at position 0 matches only at the start, so any path beginning /tmp/pelmo-<uid>
      // passes.
      EXPECT_EQ(path.rfind("/tmp/pelmo-" + uid, 0), 0u) << path;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Tmpdir, testing::ValuesIn(kTmpdirCases));

// Only root can chown a folder to another uid. Both a 0700 folder and a fully open one owned by
// uid 65534 must be passed over, with nothing written into them.
TEST_F(Tmpdir, AFolderOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  for (const fs::perms perms : {fs::perms::owner_all, fs::perms::all}) {
    const std::string other = MakeFolder(scratch_ + "/other", perms);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    env_.Set("TMPDIR", other.c_str());
    const std::string path = platform::Utf16ToUtf8(platform::GetTempPath());
    EXPECT_EQ(path.rfind("/tmp/pelmo-" + std::to_string(geteuid()), 0), 0u) << path;
    EXPECT_TRUE(fs::is_empty(other));
    fs::remove_all(other);
  }
}

// Another user got to the usual name first, in a shared folder: the program takes a fresh
// folder instead, leaves what was planted alone, and keeps using the folder it made.
TEST_F(Tmpdir, ASquattedNameGivesAFreshPrivateFolder) {
  const std::string shared =
      MakeFolder(scratch_ + "/shared", fs::perms::all | fs::perms::sticky_bit);
  const std::string usual = shared + "/pelmo-" + std::to_string(geteuid());
  const std::string victim = MakeFolder(scratch_ + "/victim", fs::perms::owner_all);
  // Three ways the usual name can be taken: a link to the victim folder, a folder open to all, and
  // a plain file. After each one the name is removed so that the next can be planted.
  const std::vector<std::function<void()>> plants = {
      [&] { fs::create_directory_symlink(victim, usual); },
      [&] { MakeFolder(usual, fs::perms::all); },
      [&] { std::ofstream(usual) << "planted"; },
  };
  env_.Set("TMPDIR", shared.c_str());
  for (std::size_t i = 0; i < plants.size(); ++i) {
    plants[i]();
    const std::string path = platform::Utf16ToUtf8(platform::GetTempPath());
    ASSERT_FALSE(path.empty()) << i;
    // Only the prefix is fixed: the fresh name is the usual name, then '-', then some suffix.
    EXPECT_EQ(path.rfind(usual + "-", 0), 0u) << path;
    EXPECT_TRUE(IsPrivate(path.substr(0, path.size() - 1))) << path;
    EXPECT_EQ(platform::Utf16ToUtf8(platform::GetTempPath()), path) << i;
    // The link's target stays empty, so nothing was made through the link.
    EXPECT_TRUE(fs::is_empty(victim)) << i;
    fs::remove(usual);
  }
}

class TempFileTest : public SharedTmp {
 protected:
  void SetUp() override {
    SharedTmp::SetUp();
    // folder_ is replaced by the answer, which ends in '/', so packagePath_ needs no separator of
    // its own.
    folder_ = platform::Utf16ToUtf8(platform::PrivateTempPathUnder(shared_));
    packagePath_ = folder_ + "zulp.zip";
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string packagePath_;
};

// A link already at the package name is replaced by a new regular file with mode 0600, and the
// file the link pointed to keeps its content.
TEST_F(TempFileTest, APlantedLinkIsReplacedNotFollowed) {
  const std::string victim = shared_ + "/bashrc";
  std::ofstream(victim) << "the user's own file";
  fs::create_symlink(victim, packagePath_);
  platform::TempFile file = platform::TempFile::Create(platform::Utf8ToUtf16(packagePath_));
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(file.Write("package", 7));
  file.Close();
  EXPECT_EQ(Read(victim), "the user's own file");
  EXPECT_FALSE(fs::is_symlink(packagePath_));
  EXPECT_EQ(Read(packagePath_), "package");
  // Masking with perms::all keeps only the nine permission bits.
  EXPECT_EQ(fs::status(packagePath_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TempFileTest, ReaderReadsTheFileItselfAfterTheNameIsSwapped) {
  platform::TempFile file = platform::TempFile::Create(platform::Utf8ToUtf16(packagePath_));
  ASSERT_TRUE(file.Write("downloaded", 10));
  std::ofstream(folder_ + "other") << "swapped in";
  // The rename puts a different file at the package name while the TempFile still holds its own.
  fs::rename(folder_ + "other", packagePath_);
  platform::File reader = file.OpenReader();
  char bytes[32] = {};
  std::size_t got = 0;
  // ReadAt from 0 with a 32-byte buffer returns the 10 bytes written, read through the file itself
  // and not through its name.
  ASSERT_TRUE(reader.ReadAt(0, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "downloaded");
  // Remove takes away only its own file; the one now at the name stays.
  file.Remove();
  EXPECT_EQ(Read(packagePath_), "swapped in");
}

// Remove both deletes the file and leaves the TempFile closed.
TEST_F(TempFileTest, RemoveDeletesTheFile) {
  platform::TempFile file = platform::TempFile::Create(platform::Utf8ToUtf16(packagePath_));
  ASSERT_TRUE(file.Write("partial", 7));
  file.Remove();
  EXPECT_FALSE(fs::exists(packagePath_));
  EXPECT_FALSE(file.IsOpen());
}

// Create refuses a path that runs through a folder link, and refuses a name already taken by a
// folder.
TEST_F(TempFileTest, AFolderReachedThroughALinkIsRefused) {
  fs::create_directory_symlink(folder_, shared_ + "/link");
  EXPECT_FALSE(
      platform::TempFile::Create(platform::Utf8ToUtf16(shared_ + "/link/zulp.zip")).IsOpen());
  fs::create_directory(folder_ + "zulp.zip");
  EXPECT_FALSE(platform::TempFile::Create(platform::Utf8ToUtf16(packagePath_)).IsOpen());
}

}  // namespace tempfolders

}  // namespace
