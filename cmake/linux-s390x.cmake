# Linux on s390x: Debian's g++-s390x-linux-gnu, tests under qemu-s390x-static.
set(VOWEL_CASE_FILTER_DEB_ARCH s390x)
set(vowel_case_filter_triple s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VOWEL_CASE_FILTER_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
