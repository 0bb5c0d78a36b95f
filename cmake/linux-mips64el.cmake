# Linux on mips64el: Debian's g++-mips64el-linux-gnuabi64, tests under qemu-mips64el-static.
set(VOWEL_CASE_FILTER_DEB_ARCH mips64el)
set(vowel_case_filter_triple mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(VOWEL_CASE_FILTER_QEMU qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
