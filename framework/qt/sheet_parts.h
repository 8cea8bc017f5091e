#pragma once
// What the sheet's two files share: the platform's own texts of the sheet and the sheet's
// top-level widget. The layout is in sheet_layout.cpp, the button protocol in property_sheet.cpp.

namespace framework::qt::sheet {

// The platform's own texts of the sheet, in the user's language.
struct SheetTexts {
  const char16_t* back;
  const char16_t* next;
  const char16_t* finish;
  const char16_t* cancel;
  const char16_t* help;
  const char16_t* close;
  // What a screen reader reads for the buttons: their words without arrows and mnemonic marks.
  const char16_t* backName;
  const char16_t* nextName;
  const char16_t* finishName;
  const char16_t* cancelName;
  const char16_t* helpName;
};

const SheetTexts& Texts();

}  // namespace framework::qt::sheet
