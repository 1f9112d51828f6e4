# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix). The tests run
# under wine when it is installed (Debian: wine, wine64).
#   cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
# The POSIX thread model, for std::thread in the tests; linked statically like the rest.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the Windows programs through wine, with the address space laid out the same way on
# every start (setarch -R, from util-linux). wine maps Windows' shared user data at 0x7ffe0000;
# with the layout made at random, the heap of wine's loader lands on that address about once in a
# few thousand starts, and the start fails ("failed to map the shared user data") with no output.
# Without randomization the heap sits at the same low address every time, well below it.
# DOVRANE_WINE_PREFIX is that command prefix, for the scripts that run wine themselves.
find_program(DOVRANE_WINE NAMES wine wine64)
find_program(DOVRANE_SETARCH setarch)
set(DOVRANE_WINE_PREFIX "")
if(DOVRANE_SETARCH)
  set(DOVRANE_WINE_PREFIX ${DOVRANE_SETARCH} -R)
endif()
if(DOVRANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DOVRANE_WINE_PREFIX} ${DOVRANE_WINE})
endif()
