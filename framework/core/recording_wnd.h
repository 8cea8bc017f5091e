#pragma once
// CRecordingWnd: a control stand-in for tests. It records every message it receives, in the
// order received, and answers as a text control, a progress bar and a list would: it keeps its
// text, its progress range, position and step, and its list entries (appended, not sorted).

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/wnd.h"

struct RecordedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::u16string
      text;  // the text carried by WM_SETTEXT, CB_ADDSTRING or CB_INSERTSTRING, else empty
};

class CRecordingWnd : public CWnd {
 public:
  CRecordingWnd() = default;
  CRecordingWnd(CWnd* parent, int id) : CWnd(parent, id) {}

  // Copies, safe to call from any thread while messages arrive.
  std::vector<RecordedMessage> Messages() const;
  std::vector<RecordedMessage> MessagesOf(UINT message) const;
  std::size_t Count(UINT message) const;
  void Clear();

  // The progress state as the messages left it (any thread).
  int Position() const;
  int RangeMin() const;
  int RangeMax() const;
  int Step() const;
  // The last text set (any thread).
  std::u16string Text() const;
  // The list entries as CB_ADDSTRING, CB_INSERTSTRING and CB_RESETCONTENT left them (any thread).
  std::vector<std::u16string> Items() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedMessage> messages_;
  std::u16string text_;
  std::vector<std::u16string> items_;
  int min_ = 0;
  int max_ = 100;
  int pos_ = 0;
  int step_ = 10;
};
