# Writes the presets of the Linux cross targets, cmake/linux-presets.json, from targets.cmake:
#   cmake -P cmake/presets.cmake              (from the top of the source tree)
#   cmake -DCHECK=ON -P cmake/presets.cmake   fails if the file is not what the list gives
# CMakePresets.json includes the file, which includes base-presets.json: the hidden presets that
# these and those of CMakePresets.json inherit.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

vowel_case_filter_cross_targets(targets)
set(configure "")
set(build "")
set(test "")
set(package "")
set(workflow "")
foreach(arch IN LISTS targets)
  set(name linux-${arch})
  string(APPEND configure "
    {
      \"name\": \"${name}\",
      \"displayName\": \"Linux on ${arch}, cross-built and tested under qemu-user\",
      \"inherits\": \"linux-cross\",
      \"cacheVariables\": {
        \"VOWEL_CASE_FILTER_TARGET\": \"${arch}\"
      }
    },")
  # CPack makes the RPM alone: a target without one has nothing to package.
  vowel_case_filter_target_fact(rpm ${arch} rpm)
  set(kinds build)
  set(steps_of configure build test)
  set(packaged "")
  if(rpm STREQUAL "rpm")
    set(packaged ", and make its RPM")
    list(APPEND kinds package)
    list(APPEND steps_of package)
  endif()
  foreach(kind IN LISTS kinds)
    string(APPEND ${kind} "
    {
      \"name\": \"${name}\",
      \"configurePreset\": \"${name}\"
    },")
  endforeach()
  string(APPEND test "
    {
      \"name\": \"${name}\",
      \"configurePreset\": \"${name}\",
      \"inherits\": \"linux-cross\"
    },")
  set(steps "")
  foreach(step IN LISTS steps_of)
    string(APPEND steps "
        {
          \"type\": \"${step}\",
          \"name\": \"${name}\"
        },")
  endforeach()
  string(REGEX REPLACE ",$" "" steps "${steps}")
  string(APPEND workflow "
    {
      \"name\": \"${name}\",
      \"displayName\": \"Cross-build for Linux on ${arch}, test under qemu-user${packaged}\",
      \"steps\": [${steps}
      ]
    },")
endforeach()

set(text "{
  \"version\": 6,
  \"vendor\": {
    \"vowel_case_filter\": \"Written by cmake -P cmake/presets.cmake from cmake/targets.cmake: edit those.\"
  },
  \"include\": [
    \"base-presets.json\"
  ],")
foreach(kind IN ITEMS configure build test package workflow)
  string(REGEX REPLACE ",$" "" ${kind} "${${kind}}")
  string(APPEND text "
  \"${kind}Presets\": [${${kind}}
  ],")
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
