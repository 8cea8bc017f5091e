/*
 * Makes the widgets for dialog template items and answers each control's messages.
 * CreateFromTemplate keeps the item's style and id, calls the subclass's MakeWidget, sizes, shows
 * and enables the widget, attaches it and sets its text last. Each WindowProc handles its own
 * messages and passes every message, handled or not, except those it answers with a return, on to
 * CControlWnd::WindowProc. The combo box keeps its entries, tooltips and selection itself and
 * mirrors each change into the QComboBox with updating_ set, so that only the user's choices
 * report CBN_SELCHANGE. MakeControlFor picks the class from the template's class name.
 */
#include "framework/qt/control_windows.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/core/messages.h"
#include "framework/core/styles.h"
#include "framework/qt/accessible_widgets.h"
#include "framework/qt/contrast.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/controls.h"
#include "framework/ui/win_app_ex.h"

using framework::qt::FromQString;
using framework::qt::ToQString;
namespace host = framework::host;

namespace {

// A null lParam reads as an empty text, so the handlers below need no check of their own.
const char16_t* TextParam(LPARAM lParam) {
  const auto* text = reinterpret_cast<const char16_t*>(lParam);
  return text ? text : u"";
}

// Copies `text` with its NUL into a caller's buffer, as CB_GETLBTEXT does (the caller sized it).
LRESULT CopyOut(const std::u16string& text, LPARAM lParam) {
  auto* buffer = reinterpret_cast<char16_t*>(lParam);
  if (!buffer) return CB_ERR;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  // The count leaves out the NUL: "abc" writes four units and returns 3.
  return static_cast<LRESULT>(text.size());
}

// Entries compare without regard to letter case, as the sorted list orders them.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive);
}

}  // namespace

// Example: "A&&B &Save\r\n" shows as "A&B Save\n"; a lone "&" at the very end is dropped too.
std::u16string StaticDisplayText(std::u16string_view text, bool noPrefix) {
  std::u16string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r') continue;
    if (!noPrefix && c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        shown.push_back(u'&');
        ++i;
      }
      continue;
    }
    shown.push_back(c);
  }
  return shown;
}

// ---- CControlWnd

void CControlWnd::CreateFromTemplate(const DialogControl& item, QWidget* parent, const QRect& rect,
                                     const QFont& font) {
  // Kept for GetStyle, which the handlers read later: SS_ICON and SS_NOPREFIX for statics,
  // CBS_SORT for combo boxes.
  style_ = item.style;
  SetDlgCtrlID(item.id);
  QWidget* widget = MakeWidget(item, parent);
  widget->setFont(font);
  widget->setGeometry(rect);
  // A drop-down list's template height includes its dropped-down list: the closed box is as
  // tall as one entry.
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    combo->resize(rect.width(), std::min(rect.height(), combo->sizeHint().height()));
  }
  ShowWindow((item.style & WS_VISIBLE) ? SW_SHOW : SW_HIDE);
  EnableWindow((item.style & WS_DISABLED) == 0);
  AttachWidget(widget);
  // The WM_SETTEXT handlers find the widget through GetWidget, so the text is set only after the
  // widget is attached.
  SetWindowText(item.text);
}

void CControlWnd::NotifyParent(UINT code) {
  if (CWnd* parent = GetParent()) {
    // The low word carries the id and the high word the code; lParam stays 0.
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID()), code), 0);
  }
}

// ---- CStatic

QWidget* host::StaticWindow::MakeWidget(const DialogControl& item, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  Qt::Alignment horizontal = Qt::AlignLeft;
  // The static's type is a value in a field, not a bit, so it is compared as a whole after
  // masking.
  if ((item.style & SS_TYPEMASK) == SS_CENTER) horizontal = Qt::AlignHCenter;
  if ((item.style & SS_TYPEMASK) == SS_RIGHT) horizontal = Qt::AlignRight;
  label->setAlignment(horizontal | Qt::AlignTop);
  return label;
}

LRESULT host::StaticWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT) {
    if (auto* label = qobject_cast<QLabel*>(GetWidget())) {
      std::u16string_view text = TextParam(lParam);
      if ((GetStyle() & SS_TYPEMASK) == SS_ICON) {
        // The text names the icon resource: "#101".
        int id =
            text.size() > 1 && text[0] == u'#' ? QString(ToQString(text.substr(1))).toInt() : 0;
        QIcon icon = LoadIconResource(static_cast<UINT>(id));
        // The picture is scaled to the label's current size; a missing icon clears any picture
        // shown.
        label->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(label->size()));
      } else {
        label->setText(ToQString(StaticDisplayText(text, (GetStyle() & SS_NOPREFIX) != 0)));
      }
    }
  }
  return CControlWnd::WindowProc(message, wParam, lParam);
}

// ---- CButton

QWidget* host::ButtonWindow::MakeWidget(const DialogControl& item, QWidget* parent) {
  UINT kind = item.style & BS_TYPEMASK;
  QAbstractButton* button = nullptr;
  // Every other kind, radio buttons included, becomes a push button.
  if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) {
    button = new QCheckBox(parent);
  } else {
    auto* push = new QPushButton(parent);
    push->setDefault(kind == BS_DEFPUSHBUTTON);
    // Without this, Qt could make a focused push button the dialog's default; only
    // BS_DEFPUSHBUTTON is.
    push->setAutoDefault(false);
    button = push;
  }
  button->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  QObject::connect(button, &QAbstractButton::clicked, button, [this] { NotifyParent(BN_CLICKED); });
  return button;
}

LRESULT host::ButtonWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  auto* button = qobject_cast<QAbstractButton*>(GetWidget());
  switch (message) {
    case WM_SETTEXT:
      if (button) button->setText(ToQString(TextParam(lParam)));
      break;
    case BM_GETCHECK:
      // A push button is not checkable, so it always answers BST_UNCHECKED.
      return button && button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      if (button && button->isCheckable())
        button->setChecked(wParam == static_cast<WPARAM>(BST_CHECKED));
      return 0;
    default:
      break;
  }
  return CControlWnd::WindowProc(message, wParam, lParam);
}

// ---- CComboBox

QWidget* host::ComboBoxWindow::MakeWidget(const DialogControl&, QWidget* parent) {
  auto* combo = new framework::qt::DropDownList(parent);
  combo->setEditable(false);
  combo->setMaxVisibleItems(30);  // the platform's list shows up to 30 entries
  for (std::size_t i = 0; i < items_.size(); ++i) combo->addItem(ToQString(items_[i]));
  // With no selection (-1) the closed box shows no entry.
  combo->setCurrentIndex(selection_);
  SelectInView(combo);
  // The signal comes for programmatic changes too; updating_ marks those, so only a user's choice
  // updates selection_ and notifies, while the open list marks the shown entry either way.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this, combo](int index) {
    SelectInView(combo);
    if (updating_) return;
    selection_ = index;
    NotifyParent(CBN_SELCHANGE);
  });
  return combo;
}

void host::ComboBoxWindow::SelectInView(QComboBox* combo) {
  QAbstractItemView* view = combo->view();
  if (view == nullptr || view->selectionModel() == nullptr) return;
  const QModelIndex current = combo->model()->index(combo->currentIndex(), combo->modelColumn());
  if (current.isValid()) {
    view->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
  } else {
    view->selectionModel()->clear();
  }
}

bool host::ComboBoxWindow::Sorted() const {
  return (GetStyle() & CBS_SORT) != 0;
}

int host::ComboBoxWindow::Insert(int index, std::u16string text) {
  auto* combo = qobject_cast<QComboBox*>(GetWidget());
  // `index` must lie in 0..size; tooltips_ stays parallel to items_ with an empty tooltip for the
  // new entry.
  items_.insert(items_.begin() + index, text);
  tooltips_.insert(tooltips_.begin() + index, std::u16string());
  // The selected entry moves down when something is inserted at or before it: selection 2, insert
  // at 2, selection 3.
  if (selection_ >= index) ++selection_;
  if (combo) {
    updating_ = true;
    combo->insertItem(index, ToQString(text));
    combo->setCurrentIndex(selection_);  // Qt selects the first entry added; the platform does not
    updating_ = false;
  }
  return index;
}

LRESULT host::ComboBoxWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  auto* combo = qobject_cast<QComboBox*>(GetWidget());
  const int count = static_cast<int>(items_.size());
  // WPARAM is unsigned, so a negative index wraps to a huge value and this one compare rejects
  // both ends.
  auto inRange = [count](WPARAM index) { return index < static_cast<WPARAM>(count); };
  switch (message) {
    case CB_ADDSTRING: {
      std::u16string text = TextParam(lParam);
      int index = count;
      if (Sorted()) {
        // upper_bound puts the new entry after entries equal to it ignoring case: adding "b" to
        // "A", "B", "c" gives index 2.
        index =
            static_cast<int>(std::upper_bound(items_.begin(), items_.end(), text,
                                              [](const std::u16string& a, const std::u16string& b) {
                                                return CompareNoCase(a, b) < 0;
                                              }) -
                             items_.begin());
      }
      return Insert(index, std::move(text));
    }
    case CB_INSERTSTRING: {
      // Read as signed so that -1 appends.
      auto index = static_cast<LRESULT>(wParam);
      if (index == -1) index = count;
      if (index < 0 || index > count) return CB_ERR;
      return Insert(static_cast<int>(index), TextParam(lParam));
    }
    case CB_DELETESTRING: {
      if (!inRange(wParam)) return CB_ERR;
      int index = static_cast<int>(wParam);
      items_.erase(items_.begin() + index);
      tooltips_.erase(tooltips_.begin() + index);
      // Deleting the selected entry leaves none selected; deleting one above it moves the
      // selection up by one.
      if (selection_ == index) {
        selection_ = -1;
      } else if (selection_ > index) {
        --selection_;
      }
      if (combo) {
        updating_ = true;
        combo->removeItem(index);
        combo->setCurrentIndex(selection_);
        updating_ = false;
      }
      // Answers the number of entries left.
      return count - 1;
    }
    case CB_RESETCONTENT:
      items_.clear();
      tooltips_.clear();
      selection_ = -1;
      if (combo) {
        updating_ = true;
        combo->clear();
        updating_ = false;
      }
      return 0;
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return selection_ >= 0 ? selection_ : CB_ERR;
    case CB_SETCURSEL: {
      bool valid = inRange(wParam);
      // Any index out of range, -1 included, clears the selection and answers CB_ERR.
      selection_ = valid ? static_cast<int>(wParam) : -1;
      if (combo) {
        updating_ = true;
        combo->setCurrentIndex(selection_);
        updating_ = false;
      }
      return valid ? selection_ : CB_ERR;
    }
    case CB_GETLBTEXTLEN:
      return inRange(wParam) ? static_cast<LRESULT>(items_[wParam].size()) : CB_ERR;
    case CB_GETLBTEXT:
      return inRange(wParam) ? CopyOut(items_[wParam], lParam) : CB_ERR;
    case CB_FINDSTRINGEXACT: {
      std::u16string_view text = TextParam(lParam);
      auto start = static_cast<LRESULT>(wParam);
      // The search starts after `start` and wraps: with 4 entries and start 2 it checks 3, 0, 1,
      // 2. An empty list skips the loop, so the modulo never divides by zero.
      int first = (start < 0 || start >= count) ? 0 : static_cast<int>(start) + 1;
      for (int n = 0; n < count; ++n) {
        int index = (first + n) % count;
        if (CompareNoCase(items_[index], text) == 0) return index;
      }
      return CB_ERR;
    }
    case WM_GETTEXTLENGTH:
      // A combo box's text is its selected entry's; with none it is empty.
      return selection_ >= 0 ? static_cast<LRESULT>(items_[selection_].size()) : 0;
    case WM_GETTEXT:
      return CopyTextForGetText(
          selection_ >= 0 ? std::u16string_view(items_[selection_]) : std::u16string_view(), wParam,
          lParam);
    default:
      break;
  }
  return CControlWnd::WindowProc(message, wParam, lParam);
}

void CComboBox::SetItemTooltip(int index, std::u16string_view text) {
  std::u16string copy(text);
  RunOnWindowThread([&]() -> LRESULT {
    // An index outside the list is ignored; an empty text sets an invalid QVariant, so no empty
    // tooltip is set.
    if (index < 0 || index >= static_cast<int>(tooltips_.size())) return 0;
    tooltips_[index] = copy;
    if (auto* combo = qobject_cast<QComboBox*>(GetWidget())) {
      combo->setItemData(index, copy.empty() ? QVariant() : QVariant(ToQString(copy)),
                         Qt::ToolTipRole);
    }
    return 0;
  });
}

// ---- CProgressCtrl

namespace {

// A bordered or borderless bar that fills in separate blocks, or smoothly, in the palette's
// colours: the track in the base colour, the blocks in the highlight colour kept at 3:1 from it.
class SegmentedBar : public QProgressBar {
 public:
  SegmentedBar(QWidget* parent, bool bordered, bool smooth)
      : QProgressBar(parent), bordered_(bordered), smooth_(smooth) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor track = palette().color(QPalette::Base);
    QRect inside = rect();
    if (bordered_) {
      painter.setPen(palette().color(QPalette::Mid));
      painter.setBrush(track);
      // A 1-pixel pen outline is drawn one pixel short on each far side to stay inside the widget;
      // the inside then shrinks by that border.
      painter.drawRect(inside.adjusted(0, 0, -1, -1));
      inside.adjust(1, 1, -1, -1);
    } else {
      painter.fillRect(inside, track);
    }
    // Computed in long long so a range spanning all of int does not overflow; an empty or reversed
    // range draws only the track.
    const long long span = static_cast<long long>(maximum()) - minimum();
    if (span <= 0) return;
    // Example: width 100, range 0..200, value 50 fills 25 pixels.
    const int filled =
        static_cast<int>(inside.width() * (static_cast<long long>(value()) - minimum()) / span);
    const QColor fill = framework::qt::StandingOut(palette().color(QPalette::Highlight), track,
                                                   framework::qt::kGraphicContrast);
    if (smooth_) {
      painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()), fill);
      return;
    }
    const QRect blocks = inside.adjusted(1, 1, -1, -1);
    // Blocks are two thirds as wide as they are tall, at least 2 pixels, with 2-pixel gaps; only
    // whole blocks within the filled width are drawn. Height 12 and filled 30 give blocks at 0, 10
    // and 20.
    const int blockWidth = std::max(2, blocks.height() * 2 / 3);
    const int limit = std::min(filled - 1, blocks.width());
    for (int x = 0; x + blockWidth <= limit; x += blockWidth + 2) {
      painter.fillRect(QRect(blocks.left() + x, blocks.top(), blockWidth, blocks.height()), fill);
    }
  }

 private:
  bool bordered_;
  bool smooth_;
};

}  // namespace

QWidget* host::ProgressWindow::MakeWidget(const DialogControl& item, QWidget* parent) {
  // Bordered when the template says so; "not smooth": the bar fills in separate blocks.
  auto* bar =
      new SegmentedBar(parent, (item.style & WS_BORDER) != 0, (item.style & PBS_SMOOTH) != 0);
  bar->setTextVisible(false);
  return bar;
}

void host::ProgressWindow::Apply() {
  if (auto* bar = qobject_cast<QProgressBar*>(GetWidget())) {
    // An upper bound below the lower one is treated as an empty range at the lower bound.
    bar->setRange(lower_, std::max(lower_, upper_));
    bar->setValue(position_);
  }
}

LRESULT host::ProgressWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  auto clamp = [this](long long value) {
    // Takes long long so position plus delta cannot overflow before it is clamped.
    return static_cast<int>(std::clamp<long long>(value, lower_, std::max(lower_, upper_)));
  };
  const int old = position_;
  switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The old bounds are packed into two 16-bit words, lower in the low one.
      LRESULT previous = MAKELPARAM(static_cast<unsigned>(lower_), static_cast<unsigned>(upper_));
      if (message == PBM_SETRANGE) {
        // The 16-bit form reads both bounds as unsigned words, 0 to 65535.
        lower_ = LOWORD(static_cast<std::uintptr_t>(lParam));
        upper_ = HIWORD(static_cast<std::uintptr_t>(lParam));
      } else {
        lower_ = static_cast<int>(static_cast<std::intptr_t>(wParam));
        upper_ = static_cast<int>(lParam);
      }
      // A narrowed range pulls the position inside it.
      position_ = clamp(position_);
      Apply();
      return previous;
    }
    case PBM_SETPOS:
      position_ = clamp(static_cast<int>(static_cast<std::intptr_t>(wParam)));
      Apply();
      return old;
    case PBM_DELTAPOS:
      position_ = clamp(static_cast<long long>(position_) +
                        static_cast<int>(static_cast<std::intptr_t>(wParam)));
      Apply();
      return old;
    case PBM_SETSTEP: {
      int previous = step_;
      step_ = static_cast<int>(static_cast<std::intptr_t>(wParam));
      return previous;
    }
    case PBM_STEPIT: {
      long long next = static_cast<long long>(position_) + step_;
      // Stepping past an end wraps round by the overshoot: range 0..100, position 95, step 10
      // gives 5; the clamp then catches steps longer than the range.
      if (next > upper_) next = lower_ + (next - upper_);
      if (next < lower_) next = upper_ - (lower_ - next);
      position_ = clamp(next);
      Apply();
      return old;
    }
    case PBM_GETPOS:
      return position_;
    default:
      break;
  }
  return CControlWnd::WindowProc(message, wParam, lParam);
}

// ---- other classes

QWidget* CPlainControl::MakeWidget(const DialogControl&, QWidget* parent) {
  return new QWidget(parent);
}

std::unique_ptr<CControlWnd> MakeControlFor(const DialogControl& item) {
  const std::u16string& name = item.windowClass;
  // The class name matches ignoring case, so "BUTTON" makes a CButton; any other name gets an
  // empty widget.
  auto is = [&name](std::u16string_view candidate) { return CompareNoCase(name, candidate) == 0; };
  if (is(u"Static")) return std::make_unique<CStatic>();
  if (is(u"Button")) return std::make_unique<CButton>();
  if (is(u"ComboBox")) return std::make_unique<CComboBox>();
  if (is(u"msctls_progress32")) return std::make_unique<CProgressCtrl>();
  return std::make_unique<CPlainControl>();
}
