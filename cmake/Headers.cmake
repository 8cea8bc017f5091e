# pelmo_headers(<library> <folder>...): the targets that link <library> reach its headers, and
# only those, as "<folder>/name.h". Each library has an include folder of its own in the build
# tree that holds a link to each of its source folders, so that a header of a library that a
# target does not link is not found and the include fails to compile.
function(pelmo_headers library)
  foreach(folder IN LISTS ARGN)
    pelmo_headers_as(${library} ${folder} ${folder})
  endforeach()
endfunction()

# pelmo_headers_as(<library> <folder> <name>): as pelmo_headers, for a source folder that its
# users reach under another name: tests/support as "support/name.h".
function(pelmo_headers_as library folder name)
  set(root ${PROJECT_BINARY_DIR}/include/${library})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${name} SYMBOLIC)
  get_target_property(type ${library} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${library} INTERFACE ${root})
  else()
    target_include_directories(${library} PUBLIC ${root})
  endif()
endfunction()
