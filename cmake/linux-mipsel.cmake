# Linux on mipsel: Debian's g++-mipsel-linux-gnu, tests under qemu-mipsel-static.
set(VOWEL_CASE_FILTER_DEB_ARCH mipsel)
set(vowel_case_filter_triple mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(VOWEL_CASE_FILTER_QEMU qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
