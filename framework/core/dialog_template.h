#pragma once
// Dialog templates: the layout of a dialog or page and its controls in dialog units, kept as
// text resources of type "DIALOG" (res/dialogs/). The text form, one item per line:
//
//   # comment
//   SIZE <width> <height>
//   STYLE <style>
//   CAPTION "<text>"
//   FONT <points> "<face>"
//   CONTROL <id> <class> <style> <x> <y> <width> <height> "<text>"
//
// A style is a number (decimal or 0x hex) or names from framework/core/styles.h joined by "|".
// Texts are UTF-8 in double quotes; \" \\ and \n are the only escapes. Classes are the window
// class names: Static, Button, ComboBox, msctls_progress32. Numbers are 16-bit as in the
// platform's binary templates: positions and sizes 0..32767, ids -1..65535.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct DialogControl {
  int id = 0;
  std::u16string windowClass;
  std::uint32_t style = 0;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  std::u16string text;
};

struct DialogTemplate {
  std::uint32_t style = 0;
  int cx = 0;
  int cy = 0;
  std::u16string caption;
  int pointSize = 8;
  std::u16string faceName;
  std::vector<DialogControl> controls;
};

// At most this many controls and this many bytes of template text are accepted.
inline constexpr std::size_t kMaxDialogControls = 255;
inline constexpr std::size_t kMaxDialogTemplateBytes = 64 * 1024;

// False (and `out` unspecified) for text that is not a well-formed template within the limits.
bool ParseDialogTemplate(std::string_view text, DialogTemplate& out);

// Finds the "DIALOG" resource `id` and parses it; false when it is missing or malformed.
bool LoadDialogTemplate(unsigned id, DialogTemplate& out);
