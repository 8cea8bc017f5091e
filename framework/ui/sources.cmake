# The host-free part of the framework's window classes: compiled into the host's framework
# library (framework/qt or framework/win32), which provides the host part of each class.
set(PELMO_FRAMEWORK_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/property_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/property_sheet.cpp)
