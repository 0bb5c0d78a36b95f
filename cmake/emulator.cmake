# What runs this build's programs on this machine, where they are built for another one: the
# emulator that the toolchain file names (CMAKE_CROSSCOMPILING_EMULATOR), written out as a script,
# <build>/emulator, that runs the program it is given with its arguments. The checks run programs
# through it, and so can anyone: build/linux-arm64/emulator build/linux-arm64/vowel_case_filter.
# Each word of the emulator's command is quoted, so that a path with a space stays one word.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
set(words "")
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE "'" "'\\''" word "${word}")
  string(APPEND words " '${word}'")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/emulator CONTENT "#!/bin/sh\nexec${words} \"$@\"\n" @ONLY)
file(CHMOD ${PROJECT_BINARY_DIR}/emulator PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VOWEL_CASE_FILTER_EMULATOR ${PROJECT_BINARY_DIR}/emulator)
