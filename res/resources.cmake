# Every resource embedded in the program: type name, id, file below res/.
pelmo_resource(TYPE LABELS ID 1012 FILE labels/english.lbl)
pelmo_resource(TYPE LABELS ID 1013 FILE labels/japanese.lbl)
