// The real program's command line and start without a display: --help and --version answer with
// or without one, any other argument is refused with status 2, and without a display the program
// says so in one line of its own in the user's language and ends with status 1 (not Qt's abort).

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "labels/labels.h"
#include "pelmo_version.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/temp_folder.h"
#include "x11_test_display.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// `display`: empty for none at all (no DISPLAY, no Wayland, the toolkit's default platform).
Outcome RunProgram(const QStringList& arguments, const std::string& display,
                   const char* locale = "en_US.UTF-8") {
  // The runtime folder is made the owner's alone because Qt warns on standard error about a
  // runtime folder others can reach, and every run here compares standard error exactly.
  testsupport::TempFolder runtime("pelmo-cli-runtime");
  fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Every inherited way to reach a display or choose a platform, and the language variables, are
  // dropped, so only `display` and `locale` decide; LC_ALL then overrides any remaining locale
  // setting.
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LC_MESSAGES"}) {
    environment.remove(name);
  }
  if (!display.empty()) environment.insert("DISPLAY", QString::fromStdString(display));
  environment.insert("LC_ALL", locale);
  environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(PELMO_UPGRADER_EXE), arguments);
  Outcome run;
  // A hang guard, not a timing check.
  if (!process.waitForFinished(60000)) {
    // After the kill the wait collects the process; `run` keeps status -1 and empty output, so
    // each check on it fails instead of the test hanging.
    process.kill();
    process.waitForFinished();
    return run;
  }
  // A crash or kill leaves status -1, which matches none of the expected statuses 0, 1 or 2.
  if (process.exitStatus() == QProcess::NormalExit) run.status = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

// Builds the expected standard error from the same label table the program reads; for
// kLabelsJapanese it is "pelmo-upgrader: ", the Japanese text and a newline. A table without the
// key gives a marker that no output equals, so the comparison fails and shows it.
std::string NoDisplayLine(int labelResource) {
  const LabelTable labels = ParseLabels(platform::FindResourceData(u"LABELS", labelResource));
  const auto found = labels.find(std::u16string_view(u"[NO_DISPLAY]"));
  if (found == labels.end()) return "[NO_DISPLAY] missing";
  return "pelmo-upgrader: " + platform::Utf16ToUtf8(found->second) + "\n";
}

const std::string kUsage = "Usage: pelmo-upgrader [--help | --version]\n";

TEST(CommandLine, HelpAndVersionAnswerWithAndWithoutADisplay) {
  x11_test::XvfbServer xvfb;
  // The empty name always runs; the Xvfb display is added only when the server started.
  std::vector<std::string> displays = {""};
  if (!xvfb.Name().empty()) displays.push_back(xvfb.Name());
  for (const std::string& display : displays) {
    SCOPED_TRACE("display \"" + display + "\"");
    const Outcome help = RunProgram({"--help"}, display);
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 matches only at the start, so the output must begin with the usage
    // line.
    EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Outcome version = RunProgram({"--version"}, display);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pelmo-upgrader " PELMO_VERSION "\n");
    EXPECT_EQ(version.err, "");
  }
  // The skip comes after the loop, so the runs without a display have already been checked when it
  // reports.
  if (xvfb.Name().empty())
    GTEST_SKIP() << "Xvfb could not start: only the runs without a display ran";
}

TEST(CommandLine, AnyOtherArgumentIsAnErrorWithTheUsageLine) {
  struct Case {
    QStringList arguments;
    std::string firstLine;
  };
  // An empty argument still counts as an unknown option, and two options that each pass alone are
  // refused together.
  const std::vector<Case> cases = {
      {{"--frobnicate"},
       "pelmo-upgrader: unknown option '--frobnicate' (the wizard takes no options)\n"},
      {{"-platform", "offscreen"},
       "pelmo-upgrader: unknown option '-platform' (the wizard takes no options)\n"},
      {{""}, "pelmo-upgrader: unknown option '' (the wizard takes no options)\n"},
      {{"--help", "--version"}, "pelmo-upgrader: one option at a time\n"},
      {{"--version", "extra"}, "pelmo-upgrader: one option at a time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    // Status 2 rather than 1 without a display means the arguments are refused before any display
    // is needed.
    const Outcome run = RunProgram(c.arguments, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.firstLine + kUsage);
  }
}

TEST(CommandLine, WithoutADisplayOneLineInTheUsersLanguageAndStatusOne) {
  struct Case {
    const char* locale;
    std::string display;
    int labels;
  };
  // A display name with no server behind it fails as no display does.
  for (const Case& c :
       {Case{"en_US.UTF-8", "", kLabelsEnglish}, Case{"ja_JP.UTF-8", "", kLabelsJapanese},
        Case{"en_US.UTF-8", ":9876", kLabelsEnglish}}) {
    SCOPED_TRACE(std::string(c.locale) + " display \"" + c.display + "\"");
    // No arguments, so the wizard itself starts and meets the missing display.
    const Outcome run = RunProgram({}, c.display, c.locale);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, NoDisplayLine(c.labels));
  }
}

}  // namespace
