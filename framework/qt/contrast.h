#pragma once
// Colours that stay readable in any theme: relative luminance and contrast ratio as
// accessibility guidelines define them, and a theme colour moved away from its background until
// the two differ enough. Texts need 4.5:1 against what they are drawn on, a bar's blocks 3:1.

#include <QColor>

namespace framework::qt {

inline constexpr double kTextContrast = 4.5;
inline constexpr double kGraphicContrast = 3.0;

double Luminance(const QColor& colour);
double Contrast(const QColor& a, const QColor& b);

// The colour, made lighter on a dark background or darker on a light one (losing saturation
// once it is as light as it gets) until it stands out from the background by the ratio, or as
// far as it goes.
QColor StandingOut(QColor colour, const QColor& background, double ratio);

}  // namespace framework::qt
