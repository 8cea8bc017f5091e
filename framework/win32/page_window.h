#pragma once
// The Windows part of CPropertyPage (framework/ui/property_page.h): the system makes the page
// from its DIALOG resource the first time the sheet shows it, and the page's dialog procedure
// (DialogProcedures::Page) turns the system's notifications into the page's handlers:
// PSN_SETACTIVE asks OnSetActive, PSN_KILLACTIVE OnKillActive, PSN_WIZNEXT / PSN_WIZBACK
// OnWizardNext / OnWizardBack, PSN_WIZFINISH OnWizardFinish and PSN_QUERYCANCEL OnQueryCancel.
// The page itself needs nothing beyond its dialog.

#include "framework/ui/dialog.h"

namespace framework::host {
using PageWindow = CDialog;
}  // namespace framework::host
