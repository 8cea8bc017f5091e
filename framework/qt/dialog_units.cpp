#include "framework/qt/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include "platform/locale.h"

namespace framework::qt {
namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  long long product = static_cast<long long>(a) * b;
  long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

QFont DialogFont(std::u16string_view /*faceName*/, int pointSize) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  // Japanese text in a proportional Japanese face where one is installed; without it the host's
  // fallback may well pick a fixed-pitch one. Its Latin letters are proportional too.
  constexpr unsigned kLangJapanese = 0x11;
  // Under a Japanese locale the font database lists the face by its Japanese name; its Latin
  // name is known to it only once some font has been matched.
  if ((platform::GetUserDefaultLangID() & 0x3FF) == kLangJapanese) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(QStringLiteral("IPAPGothic")) ||
        installed.contains(QString::fromUtf8("IPA P\u30B4\u30B7\u30C3\u30AF"))) {
      font.setFamilies(QStringList{QStringLiteral("IPAPGothic"), QStringLiteral("Sans Serif")});
    }
  }
  font.setPointSize(pointSize > 0 ? pointSize : 8);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The platform's rounding of the average: (total / 26 + 1) / 2.
  int average = (letters / 26 + 1) / 2;
  return DialogBaseUnits{average > 0 ? average : 1, metrics.height() > 0 ? metrics.height() : 1};
}

int DluToPixelsX(int dlu, const DialogBaseUnits& units) {
  return MulDiv(dlu, units.averageWidth, 4);
}
int DluToPixelsY(int dlu, const DialogBaseUnits& units) {
  return MulDiv(dlu, units.height, 8);
}

QRect DluRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& units) {
  return QRect(DluToPixelsX(x, units), DluToPixelsY(y, units), DluToPixelsX(cx, units),
               DluToPixelsY(cy, units));
}

}  // namespace framework::qt
