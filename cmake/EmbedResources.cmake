# Embedded resources: every file named in res/resources.cmake becomes a byte array in the
# generated library pelmo_res, found at run time by type name and id (platform/resources.h).

set(PELMO_RESOURCE_ENTRIES "")
set(PELMO_RESOURCE_FILES "")

# pelmo_resource(TYPE <name> ID <number> FILE <path relative to res/, or absolute>)
function(pelmo_resource)
  cmake_parse_arguments(R "" "TYPE;ID;FILE" "" ${ARGN})
  if(IS_ABSOLUTE "${R_FILE}")
    set(file "${R_FILE}")
  else()
    set(file "${CMAKE_CURRENT_SOURCE_DIR}/${R_FILE}")
  endif()
  set(PELMO_RESOURCE_ENTRIES ${PELMO_RESOURCE_ENTRIES} "${R_TYPE}|${R_ID}|${file}" PARENT_SCOPE)
  set(PELMO_RESOURCE_FILES ${PELMO_RESOURCE_FILES} "${file}" PARENT_SCOPE)
endfunction()
