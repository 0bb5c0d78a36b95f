# Writes the presets of the Linux cross targets, cmake/linux-presets.json, from targets.cmake, a
# preset a line:
#   cmake -P cmake/presets.cmake              (from the top of the source tree)
#   cmake -DCHECK=ON -P cmake/presets.cmake   fails if the file is not what the list gives
# CMakePresets.json includes the file, which includes base-presets.json: the hidden presets that
# these and those of CMakePresets.json inherit.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

vowel_case_filter_cross_targets(targets)
foreach(kind IN ITEMS configure build test package workflow)
  set(${kind} "")
endforeach()
foreach(arch IN LISTS targets)
  set(name "\"name\": \"linux-${arch}\"")
  set(of "\"configurePreset\": \"linux-${arch}\"")
  string(APPEND configure "\n    {${name}, \"inherits\": \"linux-cross\", \"displayName\": \"Linux on ${arch}, "
         "cross-built and tested under qemu-user\", \"cacheVariables\": {\"VOWEL_CASE_FILTER_TARGET\": \"${arch}\"}},")
  string(APPEND build "\n    {${name}, ${of}},")
  string(APPEND test "\n    {${name}, ${of}, \"inherits\": \"linux-cross\"},")
  # CPack makes the RPM alone: a target without one has nothing to package.
  vowel_case_filter_target_fact(rpm ${arch} rpm)
  set(steps configure build test)
  set(packaged "")
  if(rpm STREQUAL "rpm")
    string(APPEND package "\n    {${name}, ${of}},")
    list(APPEND steps package)
    set(packaged ", and make its RPM")
  endif()
  list(TRANSFORM steps REPLACE ".+" "{\"type\": \"\\0\", ${name}}")
  list(JOIN steps ", " steps)
  string(APPEND workflow "\n    {${name}, \"displayName\": \"Cross-build for Linux on ${arch}, test under "
         "qemu-user${packaged}\",\n     \"steps\": [${steps}]},")
endforeach()

set(text "{
  \"version\": 6,
  \"vendor\": {\"vowel_case_filter\": \"Written by cmake -P cmake/presets.cmake from cmake/targets.cmake: edit those.\"},
  \"include\": [\"base-presets.json\"],")
foreach(kind IN ITEMS configure build test package workflow)
  string(REGEX REPLACE ",$" "" ${kind} "${${kind}}")
  string(APPEND text "\n  \"${kind}Presets\": [${${kind}}\n  ],")
endforeach()
string(REGEX REPLACE ",$" "\n}\n" text "${text}")

set(file ${CMAKE_CURRENT_LIST_DIR}/linux-presets.json)
if(CHECK)
  file(READ ${file} committed)
  if(NOT committed STREQUAL text)
    message(FATAL_ERROR "${file} is not what cmake/targets.cmake gives: write it again with "
                        "cmake -P cmake/presets.cmake")
  endif()
else()
  file(WRITE ${file} "${text}")
endif()
