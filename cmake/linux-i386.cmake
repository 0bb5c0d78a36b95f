# Linux on i386: Debian's g++-i686-linux-gnu, tests under qemu-i386-static.
set(VOWEL_CASE_FILTER_DEB_ARCH i386)
set(vowel_case_filter_triple i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VOWEL_CASE_FILTER_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
