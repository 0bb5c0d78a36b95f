# The Debian package's Installed-Size, in KiB, from the files themselves rather than from the
# directories' sizes on the file system that holds them: each file rounded up to a whole KiB, and
# 1 for each directory. rebuild.cmake writes it into the package; the package checks count it
# again on the unpacked files:
#   cmake -DTREE=<unpacked package> -P packaging/installed_size.cmake
#
# vowel_case_filter_installed_size(<variable> <tree>): the KiB of <tree> and what it holds, but its
# DEBIAN folder.
function(vowel_case_filter_installed_size variable tree)
  execute_process(COMMAND find ${tree} -path ${tree}/DEBIAN -prune -o -printf "%y %s\n"
                  OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[a-z] [0-9]+" entries "${entries}")
  set(kib 0)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[a-z] " "" size ${entry})
    if(entry MATCHES "^d")
      math(EXPR kib "${kib} + 1")
    else()
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  set(${variable} ${kib} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vowel_case_filter_installed_size(kib ${TREE})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${kib})
endif()
