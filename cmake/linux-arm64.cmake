# Linux on arm64: Debian's g++-aarch64-linux-gnu, tests under qemu-aarch64-static.
set(VOWEL_CASE_FILTER_DEB_ARCH arm64)
set(vowel_case_filter_triple aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VOWEL_CASE_FILTER_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
