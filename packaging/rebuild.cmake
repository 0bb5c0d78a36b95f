# Run by cpack after it has built a package: writes the package again so that nothing of the
# machine that built it gets in. cpack_project.cmake has set SOURCE_DATE_EPOCH, TZ and LC_ALL.
#   .deb: CPack 3.25 takes the ar members' modes from the umask and Installed-Size from the file
#         system; dpkg-deb builds it again from the same files, owned by root, with fixed modes
#         and times, and Installed-Size counted from the files (installed_size.cmake).
#   .zip: strip-nondeterminism sorts the entries, fixes their times and drops the builder's uid
#         and gid.
set(epoch $ENV{SOURCE_DATE_EPOCH})

include(${CMAKE_CURRENT_LIST_DIR}/installed_size.cmake)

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
  elseif(package MATCHES "\\.deb$")
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/rebuild)
    file(REMOVE_RECURSE ${tree})
    rewrite(dpkg-deb --raw-extract ${package} ${tree})
    # Laid out as debhelper lays out the source package's: the changelog of a package with a
    # Debian revision is changelog.Debian.gz, and lintian's overrides are beside it.
    set(doc ${tree}/usr/share/doc/${CPACK_PACKAGE_NAME})
    file(RENAME ${doc}/changelog.gz ${doc}/changelog.Debian.gz)
    file(MAKE_DIRECTORY ${tree}/usr/share/lintian/overrides)
    file(COPY_FILE ${CPACK_VOWEL_CASE_FILTER_SOURCE_DIR}/debian/${CPACK_PACKAGE_NAME}.lintian-overrides
         ${tree}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME})
    file(READ ${tree}/DEBIAN/md5sums md5sums)
    string(REPLACE "/changelog.gz\n" "/changelog.Debian.gz\n" md5sums "${md5sums}")
    file(MD5 ${tree}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME} md5)
    string(APPEND md5sums "${md5}  usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}\n")
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    vowel_case_filter_installed_size(kib ${tree})
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
                         "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    # Modes that say only what a file is: 0755 for directories and programs, 0644 for the rest.
    rewrite(chmod -R u=rwX,go=rX ${tree})
    rewrite(find ${tree} -exec touch --no-dereference --date=@${epoch} {} +)
    file(REMOVE ${package})
    rewrite(dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package})
    file(REMOVE_RECURSE ${tree})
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
