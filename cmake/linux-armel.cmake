# Linux on armel: Debian's g++-arm-linux-gnueabi, tests under qemu-arm-static.
set(VOWEL_CASE_FILTER_DEB_ARCH armel)
set(vowel_case_filter_triple arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VOWEL_CASE_FILTER_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
