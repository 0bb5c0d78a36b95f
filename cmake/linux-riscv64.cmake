# Linux on riscv64: Debian's g++-riscv64-linux-gnu, tests under qemu-riscv64-static.
set(VOWEL_CASE_FILTER_DEB_ARCH riscv64)
set(vowel_case_filter_triple riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(VOWEL_CASE_FILTER_QEMU qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
