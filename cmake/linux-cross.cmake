# Cross-building for Linux on another Debian architecture with Debian's cross compiler
# (g++-<triple>); the tests run under qemu-user (qemu-user-static). Included by the toolchain
# file of each architecture, linux-<Debian architecture>.cmake, after it has set:
#   VOWEL_CASE_FILTER_DEB_ARCH  the Debian architecture, which the package is labelled with
#   vowel_case_filter_triple    the GNU triple of the cross compiler
#   CMAKE_SYSTEM_PROCESSOR      the processor
#   VOWEL_CASE_FILTER_QEMU      the qemu-user program that runs its binaries
set(CMAKE_SYSTEM_NAME Linux)

foreach(language IN ITEMS C CXX)
  set(compiler ${vowel_case_filter_triple}-gcc)
  if(language STREQUAL "CXX")
    set(compiler ${vowel_case_filter_triple}-g++)
  endif()
  find_program(CMAKE_${language}_COMPILER ${compiler})
  if(NOT CMAKE_${language}_COMPILER)
    message(FATAL_ERROR "${compiler} not found; install the cross compiler with: "
                        "apt-get install g++-${vowel_case_filter_triple}")
  endif()
endforeach()

# The target's own libraries and headers, which the cross compiler's packages put here.
set(VOWEL_CASE_FILTER_SYSROOT /usr/${vowel_case_filter_triple})
set(CMAKE_FIND_ROOT_PATH ${VOWEL_CASE_FILTER_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
