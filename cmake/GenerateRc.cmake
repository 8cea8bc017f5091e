# Run with cmake -P: writes the Windows resource script for the resource files, compiled by windres
# into every executable. Inputs: ENTRIES (list of TYPE|ID|PATH), OUTPUT.
# The labels and the string text keep their type names (named resource types). The header picture
# is a BITMAP resource and the icon is left to the program's own script. The dialog templates'
# text form goes under the name DIALOGTEXT, since DIALOG is the system's binary template kind.
string(REPLACE "@@" ";" ENTRIES "${ENTRIES}")
set(body "// Generated from res/resources.cmake; do not edit.\n")
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 type)
  list(GET parts 1 id)
  list(GET parts 2 path)
  if(type STREQUAL "ICON")
    continue()
  elseif(type STREQUAL "DIALOG")
    set(type DIALOGTEXT)
  endif()
  string(APPEND body "${id} ${type} \"${path}\"\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
