#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    saved_.push_back({name, old != nullptr, old ? old : ""});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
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
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0409);
}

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

TEST_F(SharedTmp, MakesAPrivateFolder) {
  ASSERT_EQ(platform::Utf16ToUtf8(platform::PrivateTempPathUnder(shared_)), folder_ + "/");
  struct stat st {};
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A second call takes the folder it made.
  EXPECT_EQ(platform::Utf16ToUtf8(platform::PrivateTempPathUnder(shared_)), folder_ + "/");
}

TEST_F(SharedTmp, RefusesAPlantedSymlink) {
  fs::create_directory(shared_ + "/elsewhere");
  fs::create_directory_symlink(shared_ + "/elsewhere", folder_);
  EXPECT_TRUE(platform::PrivateTempPathUnder(shared_).empty());
}

TEST_F(SharedTmp, RefusesAFolderOthersCanReachOrAFile) {
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms::all);
  EXPECT_TRUE(platform::PrivateTempPathUnder(shared_).empty());
  fs::remove(folder_);
  { std::ofstream(folder_) << "x"; }
  EXPECT_TRUE(platform::PrivateTempPathUnder(shared_).empty());
}

TEST(GetTempPath, FallsBackToThePrivateFolderUnderTmp) {
  Environment env;
  env.Set("TMPDIR", "/nonexistent/folder");
  EXPECT_EQ(platform::Utf16ToUtf8(platform::GetTempPath()),
            "/tmp/pelmo-" + std::to_string(geteuid()) + "/");
}

}  // namespace
