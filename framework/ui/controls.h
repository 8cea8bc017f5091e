#pragma once
// The controls of dialog templates: CStatic (text or icon), CButton (push button or check box),
// CComboBox (drop-down list without edit field; CBS_SORT sorts, without regard to letter case,
// and adding entries never selects one) and CProgressCtrl (progress bar; positions are clamped
// to the range, and stepping past the end starts again from the beginning). Each answers the
// platform's messages for its kind, so SendMessage works on it from any thread, and the member
// functions are thin wrappers over those messages (framework/ui/controls.cpp, for both hosts).
// What draws a control and answers its messages is the host's part, the base class of the host's
// control_windows.h (framework/qt/ or framework/win32/). DDX_Control binds a member object to the
// control of its id.

#include <string>
#include <string_view>

#include "control_windows.h"

class CStatic : public framework::host::StaticWindow {};

class CButton : public framework::host::ButtonWindow {
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

class CComboBox : public framework::host::ComboBoxWindow {
 public:
  int AddString(std::u16string_view text);
  int InsertString(int index, std::u16string_view text);
  int DeleteString(unsigned index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  // CB_ERR when `index` is out of range; -1 clears the selection (and also answers CB_ERR).
  int SetCurSel(int index);
  int GetLBTextLen(int index) const;
  // The text of entry `index`; empty (and CB_ERR) when out of range.
  int GetLBText(int index, std::u16string& text) const;
  int FindStringExact(int startAfter, std::u16string_view text) const;
  // The tooltip the list shows over entry `index` (empty: none). Each host's own: on Windows the
  // system's list shows none, and users know their drives by letter there.
  void SetItemTooltip(int index, std::u16string_view text);
};

class CProgressCtrl : public framework::host::ProgressWindow {
 public:
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  int SetPos(int position);
  int GetPos() const;
  int SetStep(int step);
  int StepIt();
  int OffsetPos(int delta);
};
