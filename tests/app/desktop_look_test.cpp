// The wizard at the desktop's font size, on a light and a dark palette, in English and Japanese:
// pictures of every page and of the About box (build/screenshots/look-<points>pt-<language>-
// <palette>-<nn>-<what>.png), in which no text is cut off and every text stands out from what it
// is drawn on by 4.5:1, the bar's blocks from their track by 3:1, measured on the pictures'
// pixels. tests/checks/desktop_font.sh runs it under Xvfb with the GTK platform theme at 8, 12
// and 16 desktop points (PELMO_TEST_DESKTOP_POINTS says which, so the dialog font's size is
// checked too); ctest runs it on the offscreen platform at Qt's default font.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "framework/core/messages.h"
#include "framework/ui/property_sheet.h"
#include "framework/ui/win_app_ex.h"
#include "pages/page_ids.h"
#include "support/sha256_of.h"
#include "wizard_test_support.h"

namespace {

using namespace wizard_test;

// Relative luminance and contrast ratio, as accessibility guidelines define them.
double Luminance(QColor colour) {
  auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double Contrast(QColor a, QColor b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a region of a picture shows: its commonest colour (what the text is drawn on) and the
// colour that differs most from it (the text's full strokes).
struct Region {
  QColor background;
  QColor ink;
  double contrast = 1.0;
};

Region Measure(const QImage& image, QRect area) {
  area = area.intersected(image.rect());
  Region region;
  if (area.isEmpty()) return region;
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000];
  }
  region.background = QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                               return a.second < b.second;
                             })->first);
  region.ink = region.background;
  for (const auto& [rgb, count] : counts) {
    const double contrast = Contrast(QColor(rgb), region.background);
    if (contrast > region.contrast) {
      region.contrast = contrast;
      region.ink = QColor(rgb);
    }
  }
  return region;
}

QString Plain(QString text) {
  return text.remove(QLatin1Char('&'));
}

// The rectangle in which a control draws its text, in the control's own coordinates, and the
// room its text needs there (empty: the control shows no text).
struct TextRoom {
  QRect area;
  QSize needed;
};

TextRoom RoomOf(QWidget* widget) {
  // The metrics the control draws its text with (of its font on its screen).
  const QFontMetrics metrics = widget->fontMetrics();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) return {};
    const QRect area = label->contentsRect();
    if (label->wordWrap()) return {area, QSize(area.width(), label->heightForWidth(area.width()))};
    return {area, QSize(metrics.horizontalAdvance(Plain(label->text())), metrics.height())};
  }
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    if (box->currentText().isEmpty()) return {};
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = false;
    const QRect area = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, box);
    return {area, QSize(metrics.horizontalAdvance(box->currentText()), metrics.height())};
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return {};
    QRect area = button->rect();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (qobject_cast<QPushButton*>(button) != nullptr) {
      area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    } else if (qobject_cast<QCheckBox*>(button) != nullptr) {
      area = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    }
    return {area, QSize(metrics.horizontalAdvance(Plain(button->text())), metrics.height())};
  }
  return {};
}

// Every text the window shows: cut off by neither its control nor any window around it, and
// readable against what it is drawn on. Disabled controls are left out of the contrast: they
// are dimmed on purpose, and accessibility guidelines except them.
void CheckTexts(QWidget* window, const QImage& image, const std::string& what) {
  int texts = 0;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window)) continue;
    const TextRoom room = RoomOf(widget);
    if (room.area.isNull()) continue;
    ++texts;
    const std::string name = what + ": " + widget->metaObject()->className() + " \"" +
                             Plain(widget->property("text").toString()).toStdString() + "\"";
    EXPECT_LE(room.needed.width(), room.area.width()) << name << " is cut off at the side";
    EXPECT_LE(room.needed.height(), room.area.height()) << name << " is cut off at the bottom";
    // Within every window around it, up to the top-level one.
    for (QWidget* inner = widget; inner != window; inner = inner->parentWidget()) {
      QWidget* outer = inner->parentWidget();
      EXPECT_TRUE(outer->rect().contains(inner->geometry()))
          << name << " reaches out of its " << outer->metaObject()->className();
    }
    if (!widget->isEnabled()) continue;
    const QRect area(widget->mapTo(window, room.area.topLeft()), room.area.size());
    const Region region = Measure(image, area);
    EXPECT_GE(region.contrast, 4.5) << name << ": " << region.ink.name().toStdString() << " on "
                                    << region.background.name().toStdString();
  }
  EXPECT_GT(texts, 0) << what;
}

// The header band draws its title and subtitle itself, left of the picture: they must stand out,
// and no stroke may reach the band's lower margin (a text that does not fit runs into it).
void CheckHeader(QWidget* header, const QImage& image, int pictureWidth, const std::string& what) {
  const QRect band(header->mapTo(header->window(), QPoint(0, 0)), header->size());
  const int textRight = band.right() - pictureWidth - 8;
  const QRect textArea(band.left(), band.top(), textRight - band.left(), band.height());
  const Region region = Measure(image, textArea);
  EXPECT_GE(region.contrast, 4.5) << what << ": the header text " << region.ink.name().toStdString()
                                  << " on " << region.background.name().toStdString();
  const int margin = 3;
  const Region bottom =
      Measure(image, QRect(textArea.left(), band.bottom() - margin + 1, textArea.width(), margin));
  EXPECT_EQ(bottom.contrast, 1.0) << what << ": the header text runs into the band's lower edge";
}

void CheckBar(QProgressBar* bar, const std::string& what) {
  const QImage image = bar->grab().toImage();
  const int middle = image.height() / 2;
  const Region filled = Measure(image, QRect(3, middle, image.width() / 4, 1));
  const Region track =
      Measure(image, QRect(image.width() * 3 / 4, middle, image.width() / 4 - 3, 1));
  EXPECT_GE(Contrast(filled.background, track.background), 3.0)
      << what << ": blocks " << filled.background.name().toStdString() << " on "
      << track.background.name().toStdString();
}

QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  // A dim highlight, and the highlight as the link colour, as some dark themes have them.
  dark.setColor(QPalette::Highlight, QColor(0x3c, 0x3c, 0x48));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Link, QColor(0x2a, 0x82, 0xda));
  dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  dark.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x60));
  dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return dark;
}

struct Look {
  const char* language;
  const char* locale;
  bool dark;
};

class DesktopLook : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    light_ = QApplication::palette();
    if (GetParam().dark) QApplication::setPalette(DarkPalette());
    const QByteArray points = qgetenv("PELMO_TEST_DESKTOP_POINTS");
    prefix_ = QStringLiteral("look-%1pt-%2-%3")
                  .arg(points.isEmpty() ? QByteArray("default") : points)
                  .arg(GetParam().language)
                  .arg(GetParam().dark ? "dark" : "light");
    QDir().mkpath(Folder());
  }
  void TearDown() override { QApplication::setPalette(light_); }

  static QString Folder() { return QStringLiteral(PELMO_BINARY_DIR "/screenshots"); }

  // Saves the picture and checks it; the window's texts, its header and its bar.
  void Look(QWidget* window, const QString& what) {
    const QImage image = window->grab().toImage();
    const QString path = QDir(Folder()).filePath(QStringLiteral("%1-%2-%3.png")
                                                     .arg(prefix_)
                                                     .arg(++count_, 2, 10, QLatin1Char('0'))
                                                     .arg(what));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    const std::string name = prefix_.toStdString() + " " + what.toStdString();
    CheckTexts(window, image, name);
    if (window == SheetWidget()) {
      CheckHeader(Sheet()->GetHeaderWidget(), image, LoadBitmapResource(132).width(), name);
      auto* bar = qobject_cast<QProgressBar*>(
          ControlWidget(Sheet()->GetPage(kDownloadingPage), IDC_PROGRESS));
      if (bar != nullptr && bar->isVisible()) CheckBar(bar, name);
    }
  }

 private:
  QPalette light_;
  QString prefix_;
  int count_ = 0;
};

bool OnPage(int index) {
  return SheetWidget() != nullptr && SheetWidget()->isVisible() && ActivePage() == index &&
         OpenMessageBox() == nullptr && QApplication::activeModalWidget() == SheetWidget();
}

TEST_P(DesktopLook, EveryPageFitsAndReads) {
  TestEnvironment environment(GetParam().locale);
  // The dialog font follows the desktop's: its size over 10 points times the template's 8,
  // never below 8.
  if (const QByteArray points = qgetenv("PELMO_TEST_DESKTOP_POINTS"); !points.isEmpty()) {
    const double expected = std::max(8.0, points.toDouble() / 10 * 8);
    EXPECT_DOUBLE_EQ(QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF(),
                     points.toDouble());
    Script probe;
    double shown = 0;
    CardSystem none({});
    probe.Then("instruction", Settled([] { return OnPage(kInstructionPage); }), [&] {
      shown = SheetWidget()->font().pointSizeF();
      Click(IDCANCEL);
    });
    RunWizard();
    EXPECT_DOUBLE_EQ(shown, expected);
  }
  {  // A whole upgrade with two cards, held half-way through the download.
    CardSystem system({true, true});
    UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/true);
    Script script;
    script
        .Then("instruction", Settled([] { return OnPage(kInstructionPage); }),
              [&] {
                Look(SheetWidget(), "instruction");
                Click(ID_WIZNEXT);
              })
        .Then("drive selection", Settled([] { return OnPage(kDriveSelectionPage); }),
              [&] {
                Look(SheetWidget(), "drive-selection");
                Click(ID_WIZNEXT);
              })
        .Then("downloading", Settled([] {
                auto* bar = qobject_cast<QProgressBar*>(
                    ControlWidget(Sheet()->GetPage(kDownloadingPage), IDC_PROGRESS));
                return OnPage(kDownloadingPage) && bar != nullptr && bar->value() >= 40;
              }),
              [&] {
                Look(SheetWidget(), "downloading");
                server.Release();
              })
        .Then("finish", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [&] {
          Look(SheetWidget(), "finish-success");
          Click(ID_WIZFINISH);
        });
    RunWizard();
    EXPECT_TRUE(script.Done());
  }
  {  // A package that is not the one the manifest names: the failure, then the About box.
    CardSystem system({true});
    const std::string package = BuildPackage(SamplePackageFiles());
    UpdateServer server("2.0", package, false, {}, testing_support::Sha256Of(package + "other"));
    Script script;
    script
        .Then("instruction", Settled([] { return OnPage(kInstructionPage); }),
              [] { Click(ID_WIZNEXT); })
        .Then("drive selection", Settled([] { return OnPage(kDriveSelectionPage); }),
              [] { Click(ID_WIZNEXT); })
        .Then("error box", Settled([] { return OpenMessageBox() != nullptr; }),
              [&] {
                Look(OpenMessageBox(), "error-box");
                AnswerMessageBox();
              })
        .Then("finish", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }),
              [&] {
                Look(SheetWidget(), "finish-error");
                Sheet()->PostMessage(WM_SYSCOMMAND, 0x0010, 0);
              })
        .Then("about box", Settled([] {
                auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                return box != nullptr && box != SheetWidget() && box->isVisible();
              }),
              [&] {
                QWidget* box = QApplication::activeModalWidget();
                Look(box, "about-box");
                box->close();
              })
        .Then("close", Settled([] { return OnPage(kFinishPage); }), [] { Click(ID_WIZFINISH); });
    RunWizard();
    EXPECT_TRUE(script.Done());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, DesktopLook,
    ::testing::Values(Look{"en", "en_US.UTF-8", false}, Look{"en", "en_US.UTF-8", true},
                      Look{"ja", "ja_JP.UTF-8", false}, Look{"ja", "ja_JP.UTF-8", true}),
    [](const auto& info) {
      return std::string(info.param.language) + (info.param.dark ? "Dark" : "Light");
    });

}  // namespace
