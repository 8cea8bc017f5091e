#pragma once
// Bitmap resources at the display's scale. A bitmap resource `id` is drawn for 100 % (96 dots per
// inch); the same picture for 150 % and 200 % may stand beside it as the bitmap resources named
// "SCALE150_<id>" and "SCALE200_<id>" (made by the build). The program is aware of the system's
// scale (its manifest), so the system draws a bitmap pixel for pixel: the one for the scale must be
// chosen.

#include "framework/win32/owners.h"
#include "framework/win32/system.h"

namespace framework::win32 {

// The system's dots per inch (96 at 100 %), as the program sees them.
int SystemDpi();

// The scale, in per cent, whose picture suits `dpi`: 100, 150 or 200 (the largest not above it).
int PictureScale(int dpi);

// The bitmap resource `id` for the system's scale, or for 100 % where the module holds no picture
// for that scale; empty when neither is there.
UniqueBitmap LoadScaledBitmap(HINSTANCE module, UINT id);

}  // namespace framework::win32
