# Linux on ppc64el: Debian's g++-powerpc64le-linux-gnu, tests under qemu-ppc64le-static.
set(VOWEL_CASE_FILTER_DEB_ARCH ppc64el)
set(vowel_case_filter_triple powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(VOWEL_CASE_FILTER_QEMU qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
