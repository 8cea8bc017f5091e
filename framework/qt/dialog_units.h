#pragma once
// Dialog units to pixels, as the platform converts them: from the dialog font's average
// character width (over the 52 Latin letters) and its height, x px = x * width / 4 and
// y px = y * height / 8, rounded to the nearest pixel.

#include <QFont>
#include <QRect>
#include <string_view>

namespace framework::qt {

// The host font for a template font: the template faces ("MS Shell Dlg", "MS Sans Serif" and
// any other) map to the default sans-serif family at the template's point size. Glyphs the
// family lacks (Japanese) come from IPAPGothic, a proportional face, for a Japanese user where
// it is installed, and from the host's fallback fonts otherwise.
QFont DialogFont(std::u16string_view faceName, int pointSize);

struct DialogBaseUnits {
  int averageWidth;  // pixels
  int height;        // pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

int DluToPixelsX(int dlu, const DialogBaseUnits& units);
int DluToPixelsY(int dlu, const DialogBaseUnits& units);
QRect DluRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& units);

}  // namespace framework::qt
