# Linux on armhf: Debian's g++-arm-linux-gnueabihf, tests under qemu-arm-static.
set(VOWEL_CASE_FILTER_DEB_ARCH armhf)
set(vowel_case_filter_triple arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VOWEL_CASE_FILTER_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
