/*
 * Checks the dialog templates and string resources that the program loads by numeric id against
 * fixed expectations. Control rows are found in their loaded dialog by id and position, then
 * compared on class, style and size. A second table checks each dialog's size, font and control
 * count. ParseDialogTemplate must refuse each malformed text and accept one text with a comment,
 * CRLF line ends and a mixed style.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/core/dialog_template.h"
#include "framework/core/string_resource.h"
#include "framework/core/styles.h"

namespace {

// Describes one control expected in one dialog: the dialog resource id, the control id, its window
// class name, the complete style bits and its position and size. The id alone does not pick out a
// control, since two controls of dialog 100 both use -1.
struct ExpectedControl {
  unsigned dialog;
  int id;
  const char16_t* windowClass;
  std::uint32_t style;
  int x, y, cx, cy;
};

// Every control of the program's templates with its class, style, position and size.
const ExpectedControl kControls[] = {
    {100, -1, u"Static", SS_ICON | WS_CHILD | WS_VISIBLE, 14, 14, 21, 20},
    {100, -1, u"Static", SS_LEFT | SS_NOPREFIX | WS_CHILD | WS_VISIBLE, 42, 14, 114, 8},
    {100, 1, u"Button", BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE | WS_TABSTOP, 113, 41, 50, 14},
    {103, 1009, u"Static", WS_CHILD | WS_VISIBLE | WS_GROUP, 4, 7, 284, 21},
    {103, 1010, u"Static", WS_CHILD | WS_VISIBLE | WS_GROUP, 4, 35, 284, 62},
    {104, 1001, u"Static", WS_CHILD | WS_VISIBLE, 7, 9, 136, 11},
    {104, 1006, u"Static", WS_CHILD | WS_VISIBLE, 7, 42, 245, 13},
    {104, 1008, u"ComboBox",
     CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 144, 7, 29, 32},
    {105, 1007, u"Static", WS_CHILD | WS_VISIBLE | WS_GROUP, 7, 14, 182, 13},
    {105, 1002, u"Static", WS_CHILD | WS_VISIBLE | WS_GROUP, 7, 34, 287, 9},
    {105, 1003, u"msctls_progress32", WS_CHILD | WS_VISIBLE | WS_BORDER, 7, 49, 315, 14},
    {106, 1004, u"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_CHILD, 51, 56, 102, 11},
    {106, 1005, u"Static", WS_CHILD | WS_VISIBLE, 7, 7, 188, 31},
};

TEST(DialogTemplate, ProgramTemplatesHoldTheirControls) {
  for (const ExpectedControl& expected : kControls) {
    DialogTemplate dialog;
    ASSERT_TRUE(LoadDialogTemplate(expected.dialog, dialog)) << expected.dialog;
    const DialogControl* found = nullptr;
    for (const DialogControl& control : dialog.controls) {
      // Matching on id plus x and y tells the two -1 controls of dialog 100 apart, since both sit
      // at y 14 but at x 14 and 42. If several controls match, the last one is kept.
      if (control.id == expected.id && control.x == expected.x && control.y == expected.y)
        found = &control;
    }
    // ASSERT stops the test here because the checks below dereference found.
    ASSERT_NE(found, nullptr) << expected.dialog << " " << expected.id;
    EXPECT_EQ(found->windowClass, expected.windowClass) << expected.id;
    EXPECT_EQ(found->style, expected.style) << expected.id;
    EXPECT_EQ(found->cx, expected.cx) << expected.id;
    EXPECT_EQ(found->cy, expected.cy) << expected.id;
  }
}

TEST(DialogTemplate, ProgramTemplatesSizesFontsAndTexts) {
  struct Expected {
    unsigned id;
    int cx, cy;
    const char16_t* face;
    std::size_t controls;
  };
  const Expected dialogs[] = {{100, 170, 62, u"MS Shell Dlg", 3},
                              {103, 292, 110, u"MS Sans Serif", 2},
                              {104, 270, 94, u"MS Sans Serif", 3},
                              {105, 329, 133, u"MS Sans Serif", 3},
                              {106, 255, 129, u"MS Sans Serif", 2}};
  for (const Expected& expected : dialogs) {
    DialogTemplate dialog;
    ASSERT_TRUE(LoadDialogTemplate(expected.id, dialog)) << expected.id;
    EXPECT_EQ(dialog.cx, expected.cx) << expected.id;
    EXPECT_EQ(dialog.cy, expected.cy) << expected.id;
    EXPECT_EQ(dialog.pointSize, 8) << expected.id;
    EXPECT_EQ(dialog.faceName, expected.face) << expected.id;
    // The counts 3, 2, 3, 3 and 2 equal the rows of kControls for dialogs 100, 103, 104, 105 and
    // 106, so a control added to a template without a row there fails this check.
    EXPECT_EQ(dialog.controls.size(), expected.controls) << expected.id;
  }
  DialogTemplate downloading;
  ASSERT_TRUE(LoadDialogTemplate(105, downloading));
  EXPECT_EQ(downloading.style, 0x80080040u);
  EXPECT_EQ(downloading.controls[0].text, u"Static");
  DialogTemplate finish;
  ASSERT_TRUE(LoadDialogTemplate(106, finish));
  // The expected text holds two real newline characters between its sentences.
  EXPECT_EQ(finish.controls[1].text,
            u"You Wii SD card is upgraded. \n\nIt is now ready to be used with Korvane");
  DialogTemplate about;
  ASSERT_TRUE(LoadDialogTemplate(100, about));
  EXPECT_EQ(about.caption, u"About Pelmo_Upgrader");
}

TEST(DialogTemplate, MalformedTextIsRefused) {
  // Each text breaks exactly one rule, named in its trailing comment, so a text that is accepted
  // points at the single check that let it through.
  const char* const bad[] = {
      "",                                                      // no size
      "SIZE 10",                                               // missing height
      "SIZE 10 10\nCONTROL 1 Static WS_CHILD 0 0 5 5",         // missing text
      "SIZE 10 10\nCONTROL 1 Static WS_CHILD 0 0 5 5 \"open",  // unterminated text
      "SIZE 10 10\nCONTROL 1 Static WS_NOPE 0 0 5 5 \"\"",     // unknown style
      "SIZE 10 10\nCONTROL 1 Static WS_CHILD| 0 0 5 5 \"\"",   // dangling "|"
      "SIZE 10 10\nCONTROL 1 Static 0 0 0 99999 5 \"\"",       // out of range
      "SIZE 10 10\nCONTROL 1 Static 0 0 0 5 5 \"\\q\"",        // unknown escape
      "SIZE 10 10 12",                                         // trailing field
      "WIDTH 10",                                              // unknown keyword
  };
  for (const char* text : bad) {
    DialogTemplate dialog;
    EXPECT_FALSE(ParseDialogTemplate(text, dialog)) << text;
  }
  DialogTemplate dialog;
  // The accepted text combines a leading # comment line, CRLF line ends, no CONTROL lines and a
  // style that joins a hex number and a named flag with |.
  EXPECT_TRUE(ParseDialogTemplate("# c\r\nSIZE 1 2\r\nSTYLE 0x10|WS_CHILD\r\n", dialog));
  EXPECT_EQ(dialog.style, 0x10u | WS_CHILD);
}

TEST(StringResource, AboutItemText) {
  std::u16string text;
  ASSERT_TRUE(LoadStringResource(102, text));
  EXPECT_EQ(text, u"&About Pelmo Upgrader...");
  // An id with no string gives false; what text holds afterwards is not checked.
  EXPECT_FALSE(LoadStringResource(9999, text));
}

}  // namespace
