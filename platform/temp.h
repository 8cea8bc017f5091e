#pragma once
// The user's temporary-files folder.

#include <string>

namespace platform {

// The temporary path as a host path ending in '/': TMPDIR when it is set and names a usable
// folder; otherwise /tmp/pelmo-<uid>, created with mode 0700 and owned by the user. A folder of
// that name that is not a real directory owned by the user with no access for others (a symlink
// counts as not) is refused: the answer is then empty, which the caller treats as "no path".
// /tmp is shared by every user, so a fixed folder name there could be planted by someone else.
std::u16string GetTempPath();

// The private folder "<shared>/pelmo-<uid>/" below a shared temporary folder, made and checked as
// above; empty when refused.
std::u16string PrivateTempPathUnder(const std::string& shared);

}  // namespace platform
