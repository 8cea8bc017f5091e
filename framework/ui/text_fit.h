#pragma once
// Texts that are longer than their template foresaw (each host fits them in its own way:
// framework/qt/text_fit.cpp, framework/win32/text_fit.cpp).

class CWnd;

// Makes a static text control tall enough for its text as wrapped at its width, so that a text
// that needs more lines than the template's height is not cut off: the fonts here are wider
// than the template's. The control keeps its position and width and never shrinks. UI thread.
void FitTextHeight(CWnd* control);
