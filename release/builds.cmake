# The builds of a release: every preset's, of an unpacked source archive, in a Debian root
# (root.sh), each with its own log, all at once, and what each build says it made.
include_guard(GLOBAL)

# vowel_case_filter_release_presets(<variable>): the presets that build a release: release for this
# machine, windows, and linux-<architecture> for each cross target.
function(vowel_case_filter_release_presets variable)
  vowel_case_filter_cross_targets(cross)
  list(TRANSFORM cross PREPEND linux-)
  set(${variable} release windows ${cross} PARENT_SCOPE)
endfunction()

# vowel_case_filter_in_root(<root> <build folder> <command>...): the COMMAND arguments of
# execute_process that run <command> in the root, with <build folder> at /build.
function(vowel_case_filter_in_root variable root build)
  set(${variable} COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/root.sh run ${root} ${build} ${ARGN}
      PARENT_SCOPE)
endfunction()

# vowel_case_filter_build_step(<failed variable> <root> <build folder> <tree> <step> <preset>...):
# one step of the presets' builds of /build/<tree> in the root, for every preset at once: configure
# (without the tests), or build and package. Each preset's output goes to
# <build folder>/logs/<preset>.log, after that of its earlier steps. Sets <failed variable> to the
# presets whose step failed, each with the tail of its log.
function(vowel_case_filter_build_step failed_variable root build tree step)
  set(commands "")
  foreach(preset IN LISTS ARGN)
    if(step STREQUAL "configure")
      set(script [[cmake --preset "$2" -DBUILD_TESTING=OFF]])
    else()
      set(script [[cmake --build --preset "$2" && cpack --preset "$2"]])
    endif()
    vowel_case_filter_in_root(command ${root} ${build} sh -c
      "exec </dev/null >>\"/build/logs/$2.log\" 2>&1 && cd \"/build/$1\" && ${script}" sh ${tree} ${preset})
    list(APPEND commands ${command})
  endforeach()
  file(MAKE_DIRECTORY ${build}/logs)
  # Each command's output goes to its log, so the pipe between them carries nothing.
  execute_process(${commands} COMMAND_ECHO NONE RESULTS_VARIABLE results)
  set(failed "")
  foreach(preset result IN ZIP_LISTS ARGN results)
    if(NOT result EQUAL 0)
      set(log ${build}/logs/${preset}.log)
      set(lines "")
      if(EXISTS ${log})
        file(STRINGS ${log} lines)
      endif()
      list(LENGTH lines count)
      set(first 0)
      if(count GREATER 20)
        math(EXPR first "${count} - 20")
      endif()
      list(SUBLIST lines ${first} -1 lines)
      list(JOIN lines "\n    " lines)
      list(APPEND failed "${preset}, whose ${step} failed (${log} ends):\n    ${lines}")
    endif()
  endforeach()
  set(${failed_variable} "${failed}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_lists(<variable> <build folder>): the lines of the lists in the build's
# artefacts/ that its lists.txt names, of those that their makers wrote.
function(vowel_case_filter_lists variable build)
  set(lines "")
  if(EXISTS ${build}/artefacts/lists.txt)
    file(STRINGS ${build}/artefacts/lists.txt lists)
    foreach(list IN LISTS lists)
      if(EXISTS ${build}/artefacts/${list})
        file(STRINGS ${build}/artefacts/${list} more)
        list(APPEND lines ${more})
      endif()
    endforeach()
  endif()
  set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_made(<artefacts variable> <sources variable> <tree> <preset>...): what the
# presets' builds of <tree> made, as each of its makers lists them in the build's artefacts/
# (packaging/package.cmake): <preset>/<file> for each artefact, and "<version> <file>" for each C
# library source that a static tarball needs beside it, once each. A build without lists has made
# nothing.
function(vowel_case_filter_made artefacts_variable sources_variable tree)
  set(artefacts "")
  set(sources "")
  foreach(preset IN LISTS ARGN)
    vowel_case_filter_lists(lines ${tree}/build/${preset})
    foreach(line IN LISTS lines)
      if(line MATCHES "^glibc-source ([^ ]+) ([^ /]+)$")
        list(APPEND sources "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
      elseif(line MATCHES "^[A-Za-z]+ ([^ /]+)$")
        list(APPEND artefacts ${preset}/${CMAKE_MATCH_1})
      else()
        vowel_case_filter_fail("${tree}/build/${preset}/artefacts has a line that names no artefact: ${line}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(${artefacts_variable} "${artefacts}" PARENT_SCOPE)
  set(${sources_variable} "${sources}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_tarballs_linking(<variable> <tree> <source file> <preset>...): the static
# tarballs of the presets' builds of <tree> whose C library's source is <source file>, as their
# tarball's list pairs them.
function(vowel_case_filter_tarballs_linking variable tree source_file)
  set(tarballs "")
  foreach(preset IN LISTS ARGN)
    set(list ${tree}/build/${preset}/artefacts/tarball.txt)
    if(EXISTS ${list})
      file(STRINGS ${list} lines)
      if("${lines}" MATCHES "(^|;)glibc-source [^ ;]+ ${source_file}(;|$)"
         AND "${lines}" MATCHES "(^|;)tarball ([^ ;]+)")
        list(APPEND tarballs ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  set(${variable} ${tarballs} PARENT_SCOPE)
endfunction()
