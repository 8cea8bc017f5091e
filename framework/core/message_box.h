#pragma once
// The modal message box. Whichever thread asks, the box is shown on the thread of its owner
// window (the UI thread) and the asking thread waits until the user has closed it.

#include <functional>
#include <string_view>

#include "framework/core/types.h"

class CWnd;

// Shows the box on the current thread and answers the button pressed (IDOK for an MB_OK box).
// `owner` is the window that owns the box, nullptr for none.
using MessageBoxPresenter = std::function<int(CWnd* owner, std::u16string_view text,
                                              std::u16string_view caption, UINT type)>;

// Shows a modal box with `text` and `caption`; only MB_OK is offered, so it answers IDOK once
// the user has pressed OK. The box is owned by `owner`, or by the main window (AfxGetMainWnd)
// when `owner` is nullptr, and is shown on that window's thread: a worker that asks waits until
// the box has been closed there. With no window at all the box is shown on the calling thread.
int MessageBoxW(CWnd* owner, std::u16string_view text, std::u16string_view caption, UINT type);

// Replaces what shows the boxes (the Qt part installs its dialog; tests may record the boxes and
// answer IDOK). The presenter always runs on the owner window's thread. Passing an empty
// function restores the default, which writes the box to standard error and answers IDOK.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
