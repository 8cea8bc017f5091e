// Pictures of every page, the message boxes and the About box, in English and Japanese, taken
// from real windows on a test Xvfb: build/screenshots/<language>-<nn>-<what>.png. The test checks
// that each picture was written and is not blank; a person looks at them for legibility.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/messages.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/property_sheet.h"
#include "framework/ui/win_app_ex.h"
#include "pages/page_ids.h"
#include "platform/mount_watch.h"
#include "upgrade/update_server.h"
#include "wizard_test_support.h"
#include "x11_test_display.h"

namespace {

using namespace wizard_test;

// Set once in main before any test runs; each test here checks it and skips when Xvfb gave no
// display name, because pictures and pixel checks need a real X server.
bool xvfbRunning = false;

// Writes the PNGs of one run under a name prefix. The counter is shared by every Take on one
// instance, so file numbers follow the order in which the pictures are taken.
class Pictures {
 public:
  explicit Pictures(QString language) : language_(std::move(language)) { QDir().mkpath(Folder()); }
  // The folder sits under the build tree given at compile time by PELMO_BINARY_DIR; mkpath in the
  // constructor makes it and any missing parents, and succeeds if it already exists.
  static QString Folder() { return QStringLiteral(PELMO_BINARY_DIR "/screenshots"); }

  void Take(QWidget* widget, const QString& what) {
    // Example: prefix "en", third picture, what "downloading" gives en-03-downloading.png. The
    // number is zero-padded to two digits so that up to 99 pictures sort in the order taken.
    const QString path = QDir(Folder()).filePath(QStringLiteral("%1-%2-%3.png")
                                                     .arg(language_)
                                                     .arg(++count_, 2, 10, QLatin1Char('0'))
                                                     .arg(what));
    // grab renders the widget and its children into a pixmap itself, so another window over it on
    // the display does not get into the picture.
    const QImage image = widget->grab().toImage();
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    // Not blank: more than one colour.
    bool varied = false;
    // Samples every fourth pixel in both directions against the top-left one and stops at the
    // first difference. For a 400×300 image that is at most 100×75 samples. Detail lying only
    // between the sample points counts as blank. A 0×0 image never enters the loop and fails the
    // check below.
    for (int y = 0; y < image.height() && !varied; y += 4) {
      for (int x = 0; x < image.width() && !varied; x += 4) {
        varied = image.pixel(x, y) != image.pixel(0, 0);
      }
    }
    EXPECT_TRUE(varied) << path.toStdString();
  }

 private:
  QString language_;
  int count_ = 0;
};

// Wraps a condition so that it counts as met only after five calls in a row return true; any false
// call resets the count, so true, true, false, true gives 1, 2, 0, 1. The count sits in a
// shared_ptr so that copies of the returned function share it, while each Settled call starts its
// own.
std::function<bool()> Settled(std::function<bool()> condition) {
  auto ticks = std::make_shared<int>(0);
  return [condition = std::move(condition), ticks] {
    *ticks = condition() ? *ticks + 1 : 0;
    return *ticks >= 5;
  };
}

// Besides the page, the sheet must be the active modal widget. That keeps a step from firing while
// the About dialog or another modal window still covers the sheet.
bool OnPage(int index) {
  return SheetWidget() != nullptr && SheetWidget()->isVisible() && ActivePage() == index &&
         OpenMessageBox() == nullptr && QApplication::activeModalWidget() == SheetWidget();
}

// The upgrade with the package answer held back half-way: pictures of the drive page, of the
// download in progress and of the finish page.
void PictureTheUpgrade(Pictures& pictures, const std::vector<bool>& cards) {
  // The server holds its package answer back until Release, so the downloading page can be
  // pictured part-way.
  CardSystem system(cards);
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/true);
  Script script;
  script.Then("instruction", Settled([] { return OnPage(0); }), [] { Click(ID_WIZNEXT); })
      .Then("drive selection", Settled([] { return OnPage(1); }),
            [&] {
              pictures.Take(SheetWidget(), "drive-selection");
              Click(ID_WIZNEXT);
            })
      .Then("downloading", Settled([] {
              auto* bar =
                  qobject_cast<QProgressBar*>(ControlWidget(Sheet()->GetPage(2), IDC_PROGRESS));
              return OnPage(2) && bar != nullptr && bar->value() > 0;
            }),
            [&] {
              pictures.Take(SheetWidget(), "downloading");
              // Released only after the picture, so the download cannot finish before the grab.
              server.Release();
            })
      .Then("finish", Settled([] { return OnPage(3) && Shown(ID_WIZFINISH); }), [&] {
        pictures.Take(SheetWidget(), "finish-success");
        Click(ID_WIZFINISH);
      });
  RunWizard();
  EXPECT_TRUE(script.Done());
}

// name is the picture prefix and, for "ja", turns on the font check. locale is handed to
// TestEnvironment.
struct Language {
  const char* name;
  const char* locale;
};

class Screenshots : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    // Skipping in SetUp leaves the test body unrun.
    if (!xvfbRunning) GTEST_SKIP() << "Xvfb could not start";
  }
};

TEST_P(Screenshots, OfEveryPageAndBox) {
  Pictures pictures(QString::fromLatin1(GetParam().name));
  TestEnvironment environment(GetParam().locale);

  {  // No card: the instruction page, the page without a card.
    CardSystem system({false});
    Script script;
    script
        .Then("instruction", Settled([] { return OnPage(0); }),
              [&] {
                pictures.Take(SheetWidget(), "instruction");
                Click(ID_WIZNEXT);
              })
        .Then("no card", Settled([] { return OnPage(1) && Shown(ID_WIZFINISH); }), [&] {
          pictures.Take(SheetWidget(), "drive-selection-no-card");
          Click(ID_WIZFINISH);
        });
    RunWizard();
    EXPECT_TRUE(script.Done());
  }
  // Two cards, the run half-way through the download, success.
  PictureTheUpgrade(pictures, {true, true});
  {  // No server: the download error, the failure text.
    CardSystem system({true});
    // Makes the version check fail, so the error box and then the failure text on the finish page
    // appear.
    upgrade::PointEngineAtHost(UnreachableHost());
    Script script;
    script.Then("instruction", Settled([] { return OnPage(0); }), [] { Click(ID_WIZNEXT); })
        .Then("drive selection", Settled([] { return OnPage(1); }), [] { Click(ID_WIZNEXT); })
        .Then("error box", Settled([] { return OpenMessageBox() != nullptr; }),
              [&] {
                pictures.Take(OpenMessageBox(), "download-error-box");
                AnswerMessageBox();
              })
        .Then("finish", Settled([] { return OnPage(3) && Shown(ID_WIZFINISH); }), [&] {
          pictures.Take(SheetWidget(), "finish-error");
          Click(ID_WIZFINISH);
        });
    RunWizard();
    upgrade::PointEngineAtHost("");
    EXPECT_TRUE(script.Done());
  }
  {  // Up to date: the box, then the About box from the system menu.
    CardSystem system({true});
    // The server offers version "1.0"; the steps that follow expect the latest-version box in
    // place of a download.
    UpdateServer server("1.0", BuildPackage(SamplePackageFiles()));
    Script script;
    script.Then("instruction", Settled([] { return OnPage(0); }), [] { Click(ID_WIZNEXT); })
        .Then("drive selection", Settled([] { return OnPage(1); }), [] { Click(ID_WIZNEXT); })
        .Then("latest version box", Settled([] { return OpenMessageBox() != nullptr; }),
              [&] {
                pictures.Take(OpenMessageBox(), "latest-version-box");
                AnswerMessageBox();
              })
        .Then("finish", Settled([] { return OnPage(3) && Shown(ID_WIZFINISH); }),
              [] { Sheet()->PostMessage(WM_SYSCOMMAND, 0x0010, 0); })
        .Then("about box", Settled([] {
                // Any visible QDialog that is not the sheet is taken as the About box.
                auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                return box != nullptr && box != SheetWidget() && box->isVisible();
              }),
              [&] {
                QWidget* box = QApplication::activeModalWidget();
                pictures.Take(box, "about-box");
                // Every button labelled exactly "OK" is clicked. Once the box closes, "finish
                // again" waits until the sheet is the modal widget again.
                for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
                  if (button->text() == "OK") button->click();
                }
              })
        .Then("finish again", Settled([] { return OnPage(3); }), [&] { Sheet()->OpenSystemMenu(); })
        .Then("system menu", Settled([] { return Sheet()->GetOpenSystemMenu() != nullptr; }),
              [&] {
                QWidget* menu = Sheet()->GetOpenSystemMenu();
                pictures.Take(menu, "system-menu");
                // Escape closes the menu. The "close" step waits until GetOpenSystemMenu returns
                // null before it clicks Finish.
                QTest::keyClick(menu, Qt::Key_Escape);
              })
        .Then("close", Settled([] { return OnPage(3) && Sheet()->GetOpenSystemMenu() == nullptr; }),
              [] { Click(ID_WIZFINISH); });
    RunWizard();
    EXPECT_TRUE(script.Done());
  }
}

// The drive page before and after a card comes, and the downloading page while the version
// check waits for a slow server.
TEST_P(Screenshots, OfTheLiveDrivePageAndTheCheck) {
  Pictures pictures(QString::fromLatin1(GetParam().name) + "-live");
  TestEnvironment environment(GetParam().locale);
  CardSystem system({false});
  // No hold, with a three-second duration as the fourth argument; the "checking" step relies on
  // this to catch the page while the manifest is still unanswered.
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), false, std::chrono::seconds(3));
  Script script;
  script.Then("instruction", Settled([] { return OnPage(0); }), [] { Click(ID_WIZNEXT); })
      .Then("no card yet", Settled([] { return OnPage(1) && Shown(ID_WIZFINISH); }),
            [&] {
              pictures.Take(SheetWidget(), "drive-selection-before-the-card");
              // The card is added before the mount-table change is announced, so it is already in
              // place when the announcement goes out.
              system.InsertCard();
              platform::AnnounceMountTableChange();
            })
      .Then("card appeared", Settled([] { return OnPage(1) && Shown(ID_WIZNEXT); }),
            [&] {
              pictures.Take(SheetWidget(), "drive-selection-after-the-card");
              // A Japanese user reads the wizard in a proportional Japanese face.
              if (std::string(GetParam().name) == "ja") {
                // QFont::families lists every family set on the sheet's font, not only the first
                // one.
                EXPECT_TRUE(SheetWidget()->font().families().contains("IPAPGothic"));
              }
              Click(ID_WIZNEXT);
            })
      .Then("checking",
            Settled([&] { return OnPage(2) && !server.ManifestAnswered() && !Usable(ID_WIZNEXT); }),
            [&] { pictures.Take(SheetWidget(), "checking"); })
      .Then("finish", Settled([] { return OnPage(3) && Shown(ID_WIZFINISH); }),
            [] { Click(ID_WIZFINISH); });
  RunWizard();
  EXPECT_TRUE(script.Done());
}

// Only the listed roles are set; every other role keeps the default of a fresh QPalette. In the
// disabled group, button and window text are a mid grey.
QPalette DarkPalette(const QColor& highlight) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Highlight, highlight);
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x60));
  dark.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return dark;
}

// A dark theme: the header band, the texts and the progress bar follow the palette.
TEST(DarkScreenshots, OfTheDrivePageAndTheDownload) {
  if (!xvfbRunning) GTEST_SKIP() << "Xvfb could not start";
  Pictures pictures("en-dark");
  TestEnvironment environment;
  const QPalette light = QApplication::palette();
  // The application palette is changed for the whole process, so it is put back right after the
  // run, before the later tests.
  QApplication::setPalette(DarkPalette(QColor(0x2a, 0x82, 0xda)));
  PictureTheUpgrade(pictures, {true});
  QApplication::setPalette(light);
}

// Relative luminance and contrast ratio, as accessibility guidelines define them.
double Luminance(QColor colour) {
  // Turns an sRGB channel in 0..1 into linear light: a straight line below 0.03928 and a 2.4 power
  // curve above it. White gives 1.0 and black 0.0.
  auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double Contrast(QColor a, QColor b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // Lighter over darker, each offset by 0.05. White on black gives 1.05 / 0.05 = 21, and
  // luminances 0.2 and 0.0 give 0.25 / 0.05 = 5.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour of a row of pixels from x0 to x1.
QColor CommonestColour(const QImage& image, int y, int x0, int x1) {
  // Each exact RGB value is counted separately. When counts tie, max_element keeps the first in
  // the map's order, which is the lowest QRgb.
  std::map<QRgb, int> counts;
  for (int x = x0; x < x1; ++x) ++counts[image.pixel(x, y)];
  return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first);
}

struct DarkCase {
  const char* name;
  QColor highlight;  // the theme's highlight colour, which fills the bar
};

class DarkPage : public ::testing::TestWithParam<DarkCase> {};

// On a dark palette the header picture's white background does not show (no pure white pixel in
// the band, though the bitmap has hundreds), and the bar's filled part stands out from its empty
// track by 3:1 at least, also where the theme's highlight is dim. Pictures:
// build/screenshots/en-dark-<case>-01-header.png and -02-download.png.
TEST_P(DarkPage, HeaderPictureWithoutItsBackgroundAndABarThatStandsOut) {
  if (!xvfbRunning) GTEST_SKIP() << "Xvfb could not start";
  Pictures pictures(QString("en-dark-") + GetParam().name);
  TestEnvironment environment;
  // The comparison with 0xffffffff counts only fully opaque pure white. The band below masks off
  // alpha with 0xffffff, so there any pixel whose colour is pure white counts, whatever its alpha.
  const QImage bitmap = LoadBitmapResource(132).toImage();
  int whiteInBitmap = 0;
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) whiteInBitmap += bitmap.pixel(x, y) == 0xffffffff;
  }
  const QPalette light = QApplication::palette();
  QApplication::setPalette(DarkPalette(GetParam().highlight));
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/true);
  // If the instruction step never runs, -1 stays here and the EXPECT_EQ with 0 fails.
  int whiteInBand = -1;
  double contrast = 0;
  Script script;
  script
      .Then("instruction", Settled([] { return OnPage(0); }),
            [&] {
              pictures.Take(SheetWidget(), "header");
              const QImage band = Sheet()->GetHeaderWidget()->grab().toImage();
              whiteInBand = 0;
              for (int y = 0; y < band.height(); ++y) {
                for (int x = 0; x < band.width(); ++x)
                  whiteInBand += (band.pixel(x, y) & 0xffffff) == 0xffffff;
              }
              Click(ID_WIZNEXT);
            })
      .Then("drive selection", Settled([] { return OnPage(1); }), [] { Click(ID_WIZNEXT); })
      .Then("downloading", Settled([] {
              auto* bar =
                  qobject_cast<QProgressBar*>(ControlWidget(Sheet()->GetPage(2), IDC_PROGRESS));
              // The fill must grow before the bar is measured. The left quarter is then sampled as
              // filled and the right quarter as empty track, while the held package keeps the bar
              // from completing.
              return OnPage(2) && bar != nullptr && bar->value() >= 40;
            }),
            [&] {
              pictures.Take(SheetWidget(), "download");
              QWidget* bar = ControlWidget(Sheet()->GetPage(2), IDC_PROGRESS);
              const QImage image = bar->grab().toImage();
              // The middle row keeps the samples away from the bar's top and bottom edges; the two
              // pixels skipped at each end of the row keep them off its sides.
              const int middle = image.height() / 2;
              const QColor filled = CommonestColour(image, middle, 2, image.width() / 4);
              const QColor track =
                  CommonestColour(image, middle, image.width() * 3 / 4, image.width() - 2);
              contrast = Contrast(filled, track);
              server.Release();
            })
      .Then("finish", Settled([] { return OnPage(3) && Shown(ID_WIZFINISH); }),
            [] { Click(ID_WIZFINISH); });
  RunWizard();
  // Restored before the checks: a failing EXPECT does not stop the test, but the palette is back
  // for the next test either way.
  QApplication::setPalette(light);
  EXPECT_TRUE(script.Done());
  EXPECT_GT(whiteInBitmap, 500);
  EXPECT_EQ(whiteInBand, 0);
  EXPECT_GE(contrast, 3.0);
}

// The dim highlight lies close to the dark palette's greys, so the 3:1 check must hold where the
// theme itself offers little contrast.
INSTANTIATE_TEST_SUITE_P(Highlights, DarkPage,
                         ::testing::Values(DarkCase{"blue", QColor(0x2a, 0x82, 0xda)},
                                           DarkCase{"dim", QColor(0x3c, 0x3c, 0x48)}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots,
                         ::testing::Values(Language{"en", "en_US.UTF-8"},
                                           Language{"ja", "ja_JP.UTF-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The pictures need a real X server, started before the QApplication connects to it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No Xvfb is started when tests are only listed, so listing needs no X server.
  std::unique_ptr<x11_test::XvfbServer> xvfb;
  if (!::testing::GTEST_FLAG(list_tests)) xvfb = std::make_unique<x11_test::XvfbServer>();
  xvfbRunning = xvfb && !xvfb->Name().empty();
  if (xvfbRunning) {
    // DISPLAY and the platform are set before the QApplication is built, because it picks its
    // platform and connects to the display when constructed.
    setenv("DISPLAY", xvfb->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    // The fallback lets the QApplication start without an X server; every test then skips through
    // xvfbRunning.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  framework::qt::InstallQtServices();
  return RUN_ALL_TESTS();
}
