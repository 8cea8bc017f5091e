#pragma once
// String resources: UTF-8 text files embedded with type "STRING" (res/strings/), one string each.

#include <string>

#include "framework/core/types.h"

// The string `id` without a trailing line break; false (and `out` empty) when there is none.
bool LoadStringResource(UINT id, std::u16string& out);
