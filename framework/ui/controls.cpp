/*
 * Implements the control wrappers by turning each call into one of the platform's messages, sent
 * to the control itself, and casting the reply back to int. Const getters reach the non-const
 * SendMessage through Asked. Text arguments are first copied into a u16string, because a
 * string_view need not end in a terminator. That copy lives until the synchronous send returns.
 */
#include "framework/ui/controls.h"

#include <algorithm>
#include <string>
#include <utility>

#include "framework/core/messages.h"

namespace {

// The framework's const wrappers send like the platform's: the object is not changed, only asked.
CWnd& Asked(const CWnd& window) {
  return const_cast<CWnd&>(window);
}

// The pointer stays valid only while `text` lives, so each caller keeps its copy until SendMessage
// returns.
LPARAM TextParam(const std::u16string& text) {
  return reinterpret_cast<LPARAM>(text.c_str());
}

}  // namespace

int CButton::GetCheck() const {
  return static_cast<int>(Asked(*this).SendMessage(BM_GETCHECK));
}

void CButton::SetCheck(int check) {
  SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
}

int CComboBox::AddString(std::u16string_view text) {
  const std::u16string copy(text);
  return static_cast<int>(SendMessage(CB_ADDSTRING, 0, TextParam(copy)));
}

int CComboBox::InsertString(int index, std::u16string_view text) {
  const std::u16string copy(text);
  return static_cast<int>(
      SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), TextParam(copy)));
}

int CComboBox::DeleteString(unsigned index) {
  return static_cast<int>(SendMessage(CB_DELETESTRING, index));
}

void CComboBox::ResetContent() {
  SendMessage(CB_RESETCONTENT);
}

int CComboBox::GetCount() const {
  return static_cast<int>(Asked(*this).SendMessage(CB_GETCOUNT));
}

int CComboBox::GetCurSel() const {
  return static_cast<int>(Asked(*this).SendMessage(CB_GETCURSEL));
}

int CComboBox::SetCurSel(int index) {
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CComboBox::GetLBTextLen(int index) const {
  return static_cast<int>(Asked(*this).SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

// Asks for the length first, then sends a buffer one unit longer to hold the terminator. For
// example, a length of 5 gives a buffer of 6, and a reply of 5 trims it back to 5 units.
int CComboBox::GetLBText(int index, std::u16string& text) const {
  text.clear();
  const LRESULT length = GetLBTextLen(index);
  // A negative length (CB_ERR) leaves `text` empty.
  if (length < 0) return CB_ERR;
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const LRESULT copied = Asked(*this).SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index),
                                                  reinterpret_cast<LPARAM>(buffer.data()));
  if (copied < 0) return CB_ERR;
  // Trims to the units actually copied, never past the length asked for first, which drops the
  // terminator.
  buffer.resize(static_cast<std::size_t>(std::min(copied, length)));
  text = std::move(buffer);
  return static_cast<int>(text.size());
}

int CComboBox::FindStringExact(int startAfter, std::u16string_view text) const {
  const std::u16string copy(text);
  return static_cast<int>(Asked(*this).SendMessage(
      CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), TextParam(copy)));
}

void CProgressCtrl::SetRange(short lower, short upper) {
  // Packs `lower` into the low word and `upper` into the high word, each as its 16-bit pattern:
  // the range -1 to 100 gives 0x0064FFFF.
  SendMessage(PBM_SETRANGE, 0,
              MAKELPARAM(static_cast<unsigned short>(lower), static_cast<unsigned short>(upper)));
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  // The full 32-bit bounds travel unpacked: lower in wParam, upper in lParam.
  SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

int CProgressCtrl::SetPos(int position) {
  return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position)));
}

int CProgressCtrl::GetPos() const {
  return static_cast<int>(Asked(*this).SendMessage(PBM_GETPOS));
}

int CProgressCtrl::SetStep(int step) {
  return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step)));
}

int CProgressCtrl::StepIt() {
  return static_cast<int>(SendMessage(PBM_STEPIT));
}

int CProgressCtrl::OffsetPos(int delta) {
  return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta)));
}
