#pragma once
// How a page reaches its sibling pages: through the sheet that holds them all.

#include "framework/ui/property_sheet.h"

// The sheet's first page of type `Page`, nullptr when it holds none.
template <typename Page>
Page* FindSheetPage(CPropertySheet* sheet) {
  if (sheet == nullptr) return nullptr;
  for (int i = 0; i < sheet->GetPageCount(); ++i) {
    if (auto* page = dynamic_cast<Page*>(sheet->GetPage(i))) return page;
  }
  return nullptr;
}
