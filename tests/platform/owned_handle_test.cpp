#include "platform/owned_handle.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/temp.h"

#ifdef _WIN32
#include "platform/win32/system.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using platform::OwnedHandle;

// A fresh handle of the host's own (a descriptor of /dev/null, an unnamed event), and whether
// one is still open: the owner's close is seen from outside, through the system.
OwnedHandle::Native OpenNative() {
#ifdef _WIN32
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
#else
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

bool IsOpenNative(OwnedHandle::Native handle) {
#ifdef _WIN32
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
#else
  return fcntl(handle, F_GETFD) != -1;
#endif
}

void CloseNative(OwnedHandle::Native handle) {
#ifdef _WIN32
  CloseHandle(handle);
#else
  close(handle);
#endif
}

// Each case starts from two owners, `first` holding handle A and `second` holding handle B, and a
// place for a third, does one thing to them, then tells which owner holds A afterwards (null:
// none) and whether B is still open. All owners then go, and neither handle may be open after
// that, but one that was released, which the caller closes.
using Spare = std::optional<OwnedHandle>;
struct Case {
  const char* name;
  std::function<OwnedHandle*(OwnedHandle& first, OwnedHandle& second, Spare& spare)> act;
  bool secondOpenAfter;
  bool firstReleased = false;
};

TEST(OwnedHandle, EachHandleClosedOnceByItsLastOwner) {
  const Case cases[] = {
      {"move construction leaves the source empty",
       [](OwnedHandle& first, OwnedHandle&, Spare& spare) {
         spare.emplace(std::move(first));
         EXPECT_FALSE(first.IsOpen());
         return &*spare;
       },
       true},
      {"move assignment closes what the target held",
       [](OwnedHandle& first, OwnedHandle& second, Spare&) {
         second = std::move(first);
         EXPECT_FALSE(first.IsOpen());
         return &second;
       },
       false},
      {"moving an owner onto itself keeps its handle",
       [](OwnedHandle& first, OwnedHandle&, Spare&) {
         OwnedHandle& self = first;
         first = std::move(self);
         return &first;
       },
       true},
      {"reset to another handle closes the old one",
       [](OwnedHandle& first, OwnedHandle& second, Spare&) {
         first.Reset(second.Release());
         return static_cast<OwnedHandle*>(nullptr);
       },
       true},
      {"release hands the handle over unclosed",
       [](OwnedHandle& first, OwnedHandle&, Spare&) {
         first.Release();
         return static_cast<OwnedHandle*>(nullptr);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OwnedHandle::Native a = OpenNative();
    const OwnedHandle::Native b = OpenNative();
    ASSERT_TRUE(IsOpenNative(a));
    ASSERT_TRUE(IsOpenNative(b));
    OwnedHandle* holder = nullptr;
    {
      Spare spare;
      OwnedHandle first(a);
      OwnedHandle second(b);
      holder = c.act(first, second, spare);
      if (holder != nullptr) {
        EXPECT_EQ(holder->Get(), a);
        EXPECT_TRUE(IsOpenNative(a));
      } else {
        EXPECT_EQ(IsOpenNative(a), c.firstReleased);
      }
      EXPECT_EQ(IsOpenNative(b), c.secondOpenAfter);
    }
    EXPECT_EQ(IsOpenNative(a), c.firstReleased);
    EXPECT_FALSE(IsOpenNative(b));
    if (c.firstReleased) CloseNative(a);
  }
}

// A file moved away is closed, and its handle, now the new owner's, is not closed with it: the
// new owner still reads after the old one is gone, and a Close of the old one is harmless.
TEST(OwnedHandle, MovedFileReadsAfterItsSourceIsGone) {
  const std::u16string path = platform::GetTempPath() + u"owned-handle-test.bin";
  platform::TempFile temp = platform::TempFile::Create(path);
  ASSERT_TRUE(temp.IsOpen());
  ASSERT_TRUE(temp.Write("moved", 5));
  platform::File target;
  {
    platform::File source = temp.OpenReader();
    ASSERT_TRUE(source.IsOpen());
    target = std::move(source);
    EXPECT_FALSE(source.IsOpen());
    source.Close();
  }
  ASSERT_TRUE(target.IsOpen());
  char buffer[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(target.ReadAt(0, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "moved");
  platform::File second = std::move(target);
  EXPECT_FALSE(target.IsOpen());
  EXPECT_TRUE(second.ReadAt(0, buffer, sizeof buffer, &got));
  temp.Remove();
}

}  // namespace
