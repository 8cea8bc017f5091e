/*
 * A test double whose every accessor and WindowProc share one mutex. Readers on other threads
 * therefore get consistent copies while messages arrive. WindowProc first records the message and
 * then updates its copy of text, progress and list state. It answers with the values the window
 * layer's messages describe.
 */
#include "framework/core/recording_wnd.h"

#include <algorithm>

std::vector<RecordedMessage> CRecordingWnd::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<RecordedMessage> CRecordingWnd::MessagesOf(UINT message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedMessage> selected;
  for (const RecordedMessage& recorded : messages_) {
    if (recorded.message == message) selected.push_back(recorded);
  }
  return selected;
}

std::size_t CRecordingWnd::Count(UINT message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(messages_.begin(), messages_.end(),
                    [&](const RecordedMessage& m) { return m.message == message; }));
}

void CRecordingWnd::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

int CRecordingWnd::Position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pos_;
}
int CRecordingWnd::RangeMin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return min_;
}
int CRecordingWnd::RangeMax() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_;
}
int CRecordingWnd::Step() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return step_;
}
std::u16string CRecordingWnd::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

std::vector<std::u16string> CRecordingWnd::Items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

LRESULT CRecordingWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedMessage recorded{message, wParam, lParam, {}};
  const bool carriesText =
      message == WM_SETTEXT || message == CB_ADDSTRING || message == CB_INSERTSTRING;
  // lParam points to NUL-terminated UTF-16 text. It is copied into the record, so later reads do
  // not depend on the sender's buffer.
  if (carriesText && lParam != 0) recorded.text = reinterpret_cast<const char16_t*>(lParam);
  messages_.push_back(recorded);
  // Using max(min_, max_) as the upper bound makes an inverted range clamp to min_. For example,
  // with min 10 and max 5 every position becomes 10.
  auto clampPos = [this](int value) { return std::clamp(value, min_, std::max(min_, max_)); };
  switch (message) {
    case WM_SETTEXT:
      text_ = recorded.text;
      break;
    case PBM_SETRANGE: {
      // The old range is packed with min in the low word, so the default 0..100 answers
      // 0x00640000.
      LRESULT old = MAKELPARAM(static_cast<unsigned>(min_), static_cast<unsigned>(max_));
      // LOWORD and HIWORD are unsigned, so a range set this way always lies in 0..65535.
      min_ = LOWORD(static_cast<std::uintptr_t>(lParam));
      max_ = HIWORD(static_cast<std::uintptr_t>(lParam));
      pos_ = clampPos(pos_);
      return old;
    }
    case PBM_SETPOS: {
      int old = pos_;
      pos_ = clampPos(static_cast<int>(wParam));
      return old;
    }
    case PBM_DELTAPOS: {
      int old = pos_;
      // wParam is cast to int, so a negative increment passed through WPARAM moves the bar
      // backwards.
      pos_ = clampPos(pos_ + static_cast<int>(wParam));
      return old;
    }
    case PBM_SETSTEP: {
      int old = step_;
      step_ = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT: {
      int old = pos_;
      int next = pos_ + step_;
      // As the platform's bar: passing the end starts again from the other end.
      if (next > max_) next = min_ + (next - max_);
      if (next < min_) next = max_ - (min_ - next);
      pos_ = clampPos(next);
      return old;
    }
    case PBM_GETPOS:
      return pos_;
    case CB_ADDSTRING:
      items_.push_back(recorded.text);
      return static_cast<LRESULT>(items_.size() - 1);
    case CB_INSERTSTRING: {
      // An index past the end, including -1 cast to WPARAM, appends the entry.
      std::size_t at = wParam < items_.size() ? wParam : items_.size();
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), recorded.text);
      return static_cast<LRESULT>(at);
    }
    case CB_RESETCONTENT:
      items_.clear();
      return 0;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(items_.size());
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(text_.size());
    case WM_GETTEXT:
      return CopyTextForGetText(text_, wParam, lParam);
    default:
      break;
  }
  // WM_SETTEXT answers TRUE; every other message not handled above answers 0.
  return message == WM_SETTEXT ? TRUE : 0;
}
