#include "framework/qt/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <algorithm>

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
  // The desktop's general font as the platform theme reports it (GTK's font name, KDE's
  // kdeglobals, or Qt's default where no theme says anything).
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QStringList families = general.families();
  if (families.isEmpty()) families.append(general.family());
  // Japanese text in a proportional Japanese face where one is installed; without it the host's
  // fallback may well pick a fixed-pitch one. The desktop's family stays first, so that its
  // Latin letters are the desktop's; the Japanese face gives the glyphs that family lacks.
  constexpr unsigned kLangJapanese = 0x11;
  // Under a Japanese locale the font database lists the face by its Japanese name; its Latin
  // name is known to it only once some font has been matched.
  if ((platform::GetUserDefaultLangID() & 0x3FF) == kLangJapanese) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(QStringLiteral("IPAPGothic")) ||
        installed.contains(QString::fromUtf8("IPA P\u30B4\u30B7\u30C3\u30AF"))) {
      families.append(QStringLiteral("IPAPGothic"));
    }
  }
  families.append(QStringLiteral("Sans Serif"));
  families.removeDuplicates();
  // The desktop's font itself, with all it says (weight, hinting, ...), as the widgets resolve
  // theirs against the application's: the metrics of the dialog units are those of the text.
  QFont font = general.resolve(QGuiApplication::font());
  font.setFamily(families.first());
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(DialogPointSize(pointSize > 0 ? pointSize : 8, general.pointSizeF()));
  return font;
}

double DialogPointSize(int templatePoints, double desktopPoints) {
  // A desktop that gives its size in pixels only (or none) leaves the template's size.
  if (!(desktopPoints > 0)) return templatePoints;
  return std::max(kSmallestDialogPoints, templatePoints * desktopPoints / kTemplateDesktopPoints);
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
