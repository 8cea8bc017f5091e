# Delay-loaded system libraries for the Windows build. A library that is not one of the system's
# KnownDLLs (WININET, bcrypt, COMCTL32) would be looked up beside the .exe first if it were
# imported at load time; delay-loaded, it is loaded on its first call, after the program has
# restricted the search to System32 (app/win32/main.cpp). mingw-w64 ships no delay-import
# libraries: each is made here from the ordinary import library's names with dlltool, and the
# CRT's own __delayLoadHelper2 loads it.
#
#   pelmo_delay_import(<name> <DLL file name>)   defines the target pelmo_delay_<name>
function(pelmo_delay_import name dll)
  set(target pelmo_delay_${name})
  if(TARGET ${target})
    return()
  endif()
  find_library(PELMO_IMPORT_LIBRARY_${name} NAMES ${name} lib${name}.a REQUIRED)
  set(def ${PROJECT_BINARY_DIR}/delay/${name}.def)
  set(library ${PROJECT_BINARY_DIR}/delay/lib${name}_delay.a)
  add_custom_command(
    OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIBRARY=${PELMO_IMPORT_LIBRARY_${name}}
            -DDLL=${dll} -DOUTPUT=${def} -P ${PROJECT_SOURCE_DIR}/cmake/WriteImportDef.cmake
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll} --output-delaylib ${library}
    DEPENDS ${PELMO_IMPORT_LIBRARY_${name}} ${PROJECT_SOURCE_DIR}/cmake/WriteImportDef.cmake
    COMMENT "Making the delay-import library of ${dll}"
    VERBATIM)
  add_custom_target(${target}_file DEPENDS ${library})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${library})
  add_dependencies(${target} ${target}_file)
endfunction()
