#pragma once
// Dialog units to pixels, as the platform converts them: from the dialog font's average
// character width (over the 52 Latin letters) and its height, x px = x * width / 4 and
// y px = y * height / 8, rounded to the nearest pixel.

#include <QFont>
#include <QRect>
#include <string_view>

namespace framework::qt {

// The host font for a template font. The template faces ("MS Shell Dlg", "MS Sans Serif" and
// any other) map to the desktop's general font (QFontDatabase::systemFont: GTK's font setting
// through Qt's GTK platform theme, KDE's kdeglobals, Qt's default elsewhere), at the size
// DialogPointSize gives. Glyphs the family lacks (Japanese) come from IPAPGothic, a proportional
// face, for a Japanese user where it is installed, and from the host's fallback fonts otherwise.
// Dialog units follow the font (BaseUnitsOf), so a larger desktop font makes a larger dialog.
QFont DialogFont(std::u16string_view faceName, int pointSize);

// The templates are drawn for a desktop font of 10 points: the template's size grows and
// shrinks with the desktop's (desktop points / 10 x template points), never below 8 points.
inline constexpr double kTemplateDesktopPoints = 10.0;
inline constexpr double kSmallestDialogPoints = 8.0;
double DialogPointSize(int templatePoints, double desktopPoints);

struct DialogBaseUnits {
  int averageWidth;  // pixels
  int height;        // pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

int DluToPixelsX(int dlu, const DialogBaseUnits& units);
int DluToPixelsY(int dlu, const DialogBaseUnits& units);
QRect DluRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& units);

}  // namespace framework::qt
