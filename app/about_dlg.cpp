/*
 * Builds the About box from the IDD_ABOUTBOX dialog template, adding no behaviour.
 */
#include "app/about_dlg.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
