# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix, whose posix
# thread model gives std::thread). Libraries and headers are looked up in the mingw-w64 tree only,
# never in the build machine's; programs are run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELMO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELMO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELMO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELMO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELMO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib (libz-mingw-w64-dev) linked into the executables, not as a DLL beside them.
set(ZLIB_USE_STATIC_LIBS ON)

# Self-contained executables: the C and C++ run-times and winpthreads are linked in, so each .exe
# imports only system DLLs. (The wizard adds -municode for its wWinMain; the tools and tests keep
# the standard main.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
