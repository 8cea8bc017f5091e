# Every resource embedded in the program: type name, id, file below res/.
pelmo_resource(TYPE LABELS ID 1012 FILE labels/english.lbl)
pelmo_resource(TYPE LABELS ID 1013 FILE labels/japanese.lbl)
# The wizard's header picture (48 x 48, 16 colours) and the window icon; drawn by
# pictures/make_pictures.py, which also writes the icon at other sizes for the desktop.
pelmo_resource(TYPE BITMAP ID 132 FILE pictures/header.bmp)
# The icon resource holds every size the package installs (res/CMakeLists.txt packs them); the
# Windows program has its own icon resource (app/CMakeLists.txt).
pelmo_resource(TYPE ICON ID 101 FILE ${CMAKE_CURRENT_BINARY_DIR}/icon/pelmo-upgrader.ico)
# Dialog templates (text form: framework/core/dialog_template.h) and string resources. The About
# box's is made from dialogs/about_100.dlg.in (res/CMakeLists.txt) to carry the project's version.
pelmo_resource(TYPE DIALOG ID 100 FILE ${CMAKE_CURRENT_BINARY_DIR}/dialogs/about_100.dlg)
pelmo_resource(TYPE DIALOG ID 103 FILE dialogs/instruction_103.dlg)
pelmo_resource(TYPE DIALOG ID 104 FILE dialogs/drive_selection_104.dlg)
pelmo_resource(TYPE DIALOG ID 105 FILE dialogs/downloading_105.dlg)
pelmo_resource(TYPE DIALOG ID 106 FILE dialogs/finish_106.dlg)
pelmo_resource(TYPE STRING ID 102 FILE strings/about_102.txt)
