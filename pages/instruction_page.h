#pragma once
// The first page: what the program does, and the request to insert the card. Only Next.

#include <string>

#include "framework/ui/property_page.h"

class CInstructionPage : public CPropertyPage {
 public:
  CInstructionPage();

  BOOL OnSetActive() override;

 private:
};
