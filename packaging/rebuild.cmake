# Run by cpack after it has built a package: writes the package again so that nothing of the
# machine that built it gets in. cpack_project.cmake has set SOURCE_DATE_EPOCH, TZ and LC_ALL.
#   .zip: strip-nondeterminism sorts the entries, fixes their times and drops the builder's uid
#         and gid.
set(epoch $ENV{SOURCE_DATE_EPOCH})

# rewrite(<command>...): one step of writing the package again; where it fails, the package goes,
# so that no package that was not written again is left looking made.
function(rewrite)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    file(REMOVE ${package})
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${failed}), and ${package} is removed: ${out}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    rewrite(strip-nondeterminism --type zip --timestamp ${epoch} ${package})
  endif()
endforeach()

# The packages that this generator made, written again: its list of what the build makes
# (package.cmake).
set(lines "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  string(APPEND lines "${CPACK_GENERATOR} ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/artefacts/${CPACK_GENERATOR}.txt "${lines}")
