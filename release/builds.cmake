# The builds of a release: every preset's, of an unpacked source archive, each with its own log,
# all at once, and what each build says it made.
include_guard(GLOBAL)

# vowel_case_filter_release_presets(<variable>): the presets that build a release: release for this
# machine, windows, and linux-<architecture> for each cross target.
function(vowel_case_filter_release_presets variable)
  vowel_case_filter_cross_targets(cross)
  list(TRANSFORM cross PREPEND linux-)
  set(${variable} release windows ${cross} PARENT_SCOPE)
endfunction()

# vowel_case_filter_build_step(<failed variable> <tree> <logs> <step> <preset>...): one step of
# the presets' builds of <tree>, for every preset at once: configure (without the tests), or build
# and package. Each preset's output goes to <logs>/<preset>.log, after that of its earlier steps.
# Sets <failed variable> to the presets whose step failed, each with the tail of its log.
function(vowel_case_filter_build_step failed_variable tree logs step)
  set(commands "")
  foreach(preset IN LISTS ARGN)
    if(step STREQUAL "configure")
      set(script [[cmake --preset "$2" -DBUILD_TESTING=OFF]])
    else()
      set(script [[cmake --build --preset "$2" && cpack --preset "$2"]])
    endif()
    list(APPEND commands COMMAND sh -c "exec </dev/null >>\"$3\" 2>&1 && cd \"$1\" && ${script}" sh
         ${tree} ${preset} ${logs}/${preset}.log)
  endforeach()
  file(MAKE_DIRECTORY ${logs})
  # Each command's output goes to its log, so the pipe between them carries nothing.
  execute_process(${commands} COMMAND_ECHO NONE RESULTS_VARIABLE results)
  set(failed "")
  foreach(preset result IN ZIP_LISTS ARGN results)
    if(NOT result EQUAL 0)
      file(STRINGS ${logs}/${preset}.log log)
      list(LENGTH log count)
      set(first 0)
      if(count GREATER 20)
        math(EXPR first "${count} - 20")
      endif()
      list(SUBLIST log ${first} -1 log)
      list(JOIN log "\n    " log)
      list(APPEND failed "${preset}, whose ${step} failed (${logs}/${preset}.log ends):\n    ${log}")
    endif()
  endforeach()
  set(${failed_variable} "${failed}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_made(<artefacts variable> <sources variable> <tree> <preset>...): what the
# presets' builds of <tree> made, as each build lists it in its artefacts.txt: <preset>/<file> for
# each artefact, and "<version> <file>" for each C library source that a static tarball needs
# beside it, once each. A build that has not written the list has made nothing.
function(vowel_case_filter_made artefacts_variable sources_variable tree)
  set(artefacts "")
  set(sources "")
  foreach(preset IN LISTS ARGN)
    set(list ${tree}/build/${preset}/artefacts.txt)
    if(NOT EXISTS ${list})
      continue()
    endif()
    file(STRINGS ${list} lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^glibc-source ([^ ]+) ([^ /]+)$")
        list(APPEND sources "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
      elseif(line MATCHES "^[A-Za-z]+ ([^ /]+)$")
        list(APPEND artefacts ${preset}/${CMAKE_MATCH_1})
      else()
        vowel_case_filter_fail("${list} has a line that names no artefact: ${line}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(${artefacts_variable} "${artefacts}" PARENT_SCOPE)
  set(${sources_variable} "${sources}" PARENT_SCOPE)
endfunction()
