# The reader of cmake/tools.txt, the one for the configuration, the checks and CI. Run as a
# script, it prints the table's rows for other tools (tests/tools.sh), "<tool> <package>
# [<what brings it>]" a line:
#   cmake -P cmake/tools.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# vowel_case_filter_tools_rows(<variable>): the table's rows, comments and blank lines left out;
# a row that is not "<tool> <package> [<what brings it>]" stops, naming it.
function(vowel_case_filter_tools_rows variable)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tools.txt lines REGEX "^[^#]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[^ ]+ [^ ]+( [^ ]+)?$")
      message(FATAL_ERROR "cmake/tools.txt has a row that is not <tool> <package> [<what brings it>]: ${line}")
    endif()
  endforeach()
  set(${variable} ${lines} PARENT_SCOPE)
endfunction()

# vowel_case_filter_packages(<variable> <tool>...): the Debian packages that install the tools, as
# cmake/tools.txt gives them, and g++-<triple> for a target's cross compiler (cmake/targets.cmake),
# each once.
function(vowel_case_filter_packages variable)
  vowel_case_filter_tools_rows(lines)
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.cmake)
  get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  set(packages "")
  foreach(tool IN LISTS ARGN)
    set(package "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+) ([^ ]+)" AND CMAKE_MATCH_1 STREQUAL tool)
        set(package ${CMAKE_MATCH_2})
      endif()
    endforeach()
    foreach(arch IN LISTS targets)
      vowel_case_filter_target_fact(triple ${arch} triple)
      if(tool MATCHES "^${triple}-g(cc|\\+\\+)$")
        set(package g++-${triple})
      endif()
    endforeach()
    if(NOT package)
      message(FATAL_ERROR "cmake/tools.txt names no package for ${tool}")
    endif()
    list(APPEND packages ${package})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${variable} ${packages} PARENT_SCOPE)
endfunction()

# vowel_case_filter_install_hint(<variable> <tool>...): "install it with: apt-get install <package>"
# (or "them", for several), with the packages of the tools.
function(vowel_case_filter_install_hint variable)
  vowel_case_filter_packages(packages ${ARGN})
  list(LENGTH packages count)
  set(them it)
  if(count GREATER 1)
    set(them them)
  endif()
  list(JOIN packages " " packages)
  set(${variable} "install ${them} with: apt-get install ${packages}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_require_tool(<variable> <program> <what needs it> [PACKAGE_OF <tool>]): the
# program's path in <variable>; where it is missing, stops: "<what needs it> needs <program>, which
# was not found; install it with: apt-get install <package>", the package of the table's <tool>,
# the program itself unless named. Every configuration and script says a missing tool so.
function(vowel_case_filter_require_tool variable program what)
  cmake_parse_arguments(PARSE_ARGV 3 require "" "PACKAGE_OF" "")
  if(NOT require_PACKAGE_OF)
    set(require_PACKAGE_OF ${program})
  endif()
  find_program(found_${variable} ${program} NO_CACHE)
  if(NOT found_${variable})
    vowel_case_filter_install_hint(hint ${require_PACKAGE_OF})
    message(FATAL_ERROR "${what} needs ${program}, which was not found; ${hint}")
  endif()
  set(${variable} ${found_${variable}} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vowel_case_filter_tools_rows(rows)
  list(JOIN rows "\n" text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${text}")
endif()
