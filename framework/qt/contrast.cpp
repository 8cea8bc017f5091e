/*
 * Computes relative luminance from sRGB channels and the ratio of two luminances, then steps a
 * colour lighter or darker until that ratio reaches a target.
 */
#include "framework/qt/contrast.h"

#include <algorithm>
#include <cmath>

namespace framework::qt {

double Luminance(const QColor& colour) {
  auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // The brighter colour is always on top, so the ratio runs from 1 for equal colours to 21 for
  // white on black (1.05 / 0.05).
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor StandingOut(QColor colour, const QColor& background, double ratio) {
  const bool darkBackground = Luminance(background) < 0.18;
  // Black can be made no darker: it starts from a grey, which lighter() can move.
  if (darkBackground && colour.valueF() == 0.0) colour = QColor(0x40, 0x40, 0x40);
  // At most 40 steps of 15% each, so a ratio the colour cannot reach returns the last colour
  // tried.
  for (int step = 0; step < 40 && Contrast(colour, background) < ratio; ++step) {
    colour = darkBackground ? colour.lighter(115) : colour.darker(115);
    if (darkBackground && colour.valueF() >= 1.0) {
      colour =
          QColor::fromHsvF(colour.hsvHueF(), std::max(0.0f, colour.hsvSaturationF() - 0.1f), 1.0f);
    }
  }
  return colour;
}

}  // namespace framework::qt
