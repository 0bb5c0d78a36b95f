# Cross-building for Linux on another Debian architecture with Debian's cross compiler
# (g++-<triple>), whose binaries run under qemu-user (qemu-user-static). The target is one of
# targets.cmake, named by its Debian architecture:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DVOWEL_CASE_FILTER_TARGET=arm64 ...
# as the presets linux-<architecture> configure.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
if(NOT VOWEL_CASE_FILTER_TARGET)
  message(FATAL_ERROR "Set VOWEL_CASE_FILTER_TARGET to the Debian architecture to build for")
endif()
# The projects that CMake builds to test the compiler read this file too, and need the target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOWEL_CASE_FILTER_TARGET)
set(VOWEL_CASE_FILTER_DEB_ARCH ${VOWEL_CASE_FILTER_TARGET})
vowel_case_filter_target_fact(triple ${VOWEL_CASE_FILTER_TARGET} triple)
# The processor is the GNU triple's first part, as Debian names the target's CPU (aarch64, arm).
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${triple})
vowel_case_filter_target_fact(qemu ${VOWEL_CASE_FILTER_TARGET} qemu)

vowel_case_filter_cross_compilers(CMAKE_C_COMPILER CMAKE_CXX_COMPILER ${VOWEL_CASE_FILTER_TARGET})

# The target's own libraries and headers, which the cross compiler's packages put here.
set(VOWEL_CASE_FILTER_SYSROOT /usr/${triple})
set(CMAKE_FIND_ROOT_PATH ${VOWEL_CASE_FILTER_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What runs the target's binaries here: qemu-user, with the target's dynamic loader (-L) and
# libraries (-E) from the cross compiler's packages, both: the loader would otherwise take a C
# library of another version that multiarch installed. Without qemu nothing can run, and the
# tests say so when they are configured.
find_program(VOWEL_CASE_FILTER_QEMU ${qemu})
if(VOWEL_CASE_FILTER_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOWEL_CASE_FILTER_QEMU} -L ${VOWEL_CASE_FILTER_SYSROOT} -E
                                    LD_LIBRARY_PATH=${VOWEL_CASE_FILTER_SYSROOT}/lib)
endif()
