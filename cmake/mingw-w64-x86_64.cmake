# Cross-building for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix),
# whose tests run under wine. The posix thread model is the one GoogleTest builds with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
set(mingw_prefix ${VOWEL_CASE_FILTER_WINDOWS_TRIPLE})
vowel_case_filter_windows_compilers(CMAKE_C_COMPILER CMAKE_CXX_COMPILER)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes and thread library, so that an .exe needs only Windows' own DLLs; no
# link time in the PE header, so that the same sources give the same .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# What runs the Windows programs here: wine, in a prefix of this build's own, with wine's messages
# off, as they would land on the standard error that the tests read, and a folder for its run-time
# files, which wine 10 wants in XDG_RUNTIME_DIR and says so on standard error where it is not set.
# The tests start and stop its server. Without wine nothing can run, and the tests say so when
# they are configured.
find_program(VOWEL_CASE_FILTER_WINE wine)
set(VOWEL_CASE_FILTER_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VOWEL_CASE_FILTER_WINE_RUNTIME ${CMAKE_BINARY_DIR}/wine-runtime)
if(VOWEL_CASE_FILTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${VOWEL_CASE_FILTER_WINE_PREFIX} WINEDEBUG=-all
      XDG_RUNTIME_DIR=${VOWEL_CASE_FILTER_WINE_RUNTIME} ${VOWEL_CASE_FILTER_WINE})
endif()
