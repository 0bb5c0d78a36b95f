# Checks by script, each a test of its own under a label: `ctest --preset <preset> -L <label>`.
#   docs     the pages' commands, the files and tables they point to, their install lines, the
#            table of tools as its reader reads it, and the manual page
#   format   the sources are formatted as .clang-format says, and the shell scripts pass
#            shellcheck; the presets are the targets'
#   locale   every byte value maps the same under locales made with localedef
#   cost     one write(2) per byte and no other call per byte; user-space instructions per byte
#   faults   system-call faults injected with strace
#   package  the Debian package, the RPM and the static tarball or, for Windows, the zip and the
#            executable's PE flags; each way that dist refuses before a root is made, and that
#            check refuses a download
#   reproducible  the release, made in its Debian root, made again and verified; each way dist
#            fails once it makes its root; the roots' own properties
#   fresh    the commands of the README and the developers' page, as their readers run them, on
#            fresh roots of Debian 12 and 13; the apt repository, as the README adds and uses it
#   ci       CI's own script runs every workflow, and fails when one does
#   unit     the release program's modules, each by its unit tests (tests/release/test_<module>.py)
# A check whose tool is missing exits 77, which CTest reports as skipped; with
# VOWEL_CASE_FILTER_REQUIRE_TOOLS set in the environment, as CI sets it, it fails instead.

find_program(BASH_EXECUTABLE bash REQUIRED)

# What the scripts are told about this build: EMULATOR is the script that runs a program built
# for another machine (cmake/emulator.cmake), and QEMU the emulator program itself, where there is
# one.
set(check_environment
    "FILTER=$<TARGET_FILE:vowel_case_filter>" "EMULATOR=${VOWEL_CASE_FILTER_EMULATOR}"
    "QEMU=${VOWEL_CASE_FILTER_QEMU}"
    "SOURCE_DIR=${PROJECT_SOURCE_DIR}" "BUILD_DIR=${PROJECT_BINARY_DIR}"
    "BUILD_TYPE=$<CONFIG>" "PROJECT_VERSION=${PROJECT_VERSION}"
    "DEB_VERSION=${VOWEL_CASE_FILTER_DEB_VERSION}" "GENERATOR=${CMAKE_GENERATOR}"
    "CXX_COMPILER=${CMAKE_CXX_COMPILER}" "TARGET_ARCH=${VOWEL_CASE_FILTER_DEB_ARCH}"
    "PACKAGE=${VOWEL_CASE_FILTER_PACKAGE}"
    "RPM_RELEASE=${VOWEL_CASE_FILTER_RPM_RELEASE}"
    "PROJECT_DESCRIPTION=${PROJECT_DESCRIPTION}")

# add_check(<name> <label> <script> [args...]): one test, which runs <script> with [args...].
function(add_check name label script)
  add_test(NAME ${name} COMMAND ${BASH_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS ${label} SKIP_RETURN_CODE 77 ENVIRONMENT
                                          "${check_environment}")
endfunction()
# The checks that run cpack or a build in this build's folder (where cpack runs its preinstall
# step) hold the lock build-folder: one at a time, as two ninjas in one folder trip over each
# other.

if(WIN32)
  # The zip's name, and the mingw-w64 tools that read what it holds.
  list(APPEND check_environment "ZIP_NAME=${VOWEL_CASE_FILTER_ZIP_NAME}"
       "MINGW_TRIPLE=${VOWEL_CASE_FILTER_WINDOWS_TRIPLE}")
  add_check(package.zip.build package package_zip.sh build)
  set_tests_properties(package.zip.build PROPERTIES RESOURCE_LOCK build-folder)
  set_tests_properties(package.zip.build PROPERTIES FIXTURES_SETUP zip)
  foreach(check IN ITEMS listing runs pe_flags version_resource)
    add_check(package.zip.${check} package package_zip.sh ${check})
    set_tests_properties(package.zip.${check} PROPERTIES FIXTURES_REQUIRED "zip;wine")
  endforeach()
  set_tests_properties(package.zip.build PROPERTIES FIXTURES_REQUIRED wine)
  add_check(package.zip.rewrite_fails package package_zip.sh rewrite_fails)
  set_tests_properties(package.zip.rewrite_fails PROPERTIES RESOURCE_LOCK build-folder)
  return()
endif()

foreach(check IN ITEMS readme_example readme_blocks file_names install_lines tools_table man_page man_examples
                     install googletest_missing tidy_missing cross_compiler_missing)
  add_check(docs.${check} docs docs.sh ${check})
endforeach()

add_check(locale.mapping locale locale.sh)

if(NOT CMAKE_CROSSCOMPILING)
  add_check(format.sources format format.sh sources)
  add_check(format.shell format format.sh shell)
  # The presets of the cross targets are those that the list of targets gives.
  add_test(NAME format.presets COMMAND ${CMAKE_COMMAND} -DCHECK=ON -P
                                       ${PROJECT_SOURCE_DIR}/cmake/presets.cmake)
  set_tests_properties(format.presets PROPERTIES LABELS format)
endif()

add_check(cost.writes_per_byte cost cost.sh writes_per_byte)
add_check(cost.instructions_per_byte cost cost.sh instructions_per_byte)

# <syscall>:<which call>:<fault>. The status and output the program must give are worked out from
# a trace of the same run without the fault.
foreach(
  fault IN
  ITEMS read:first:EIO read:middle:EIO read:end:EIO write:first:EIO write:middle:EIO
        write:last:EIO write:middle:ENOSPC write:middle:retval=0 close:output:EIO
        close:output:ENOSPC)
  string(REPLACE ":" ";" arguments ${fault})
  string(REPLACE ":" "." name ${fault})
  string(TOLOWER ${name} name)
  string(REPLACE "retval=0" "returns_0" name ${name})
  add_check(faults.${name} faults faults.sh ${arguments})
endforeach()
foreach(check IN ITEMS missing_call missed_fault)
  add_check(faults.${check} faults faults.sh ${check})
endforeach()

# This build's target, as the list of targets describes it: none for a machine that it lacks; the
# RPM where package.cmake makes one.
if(TARGET vowel_case_filter_static)
  vowel_case_filter_target_fact(target_machine ${VOWEL_CASE_FILTER_DEB_ARCH} machine)
endif()

add_check(package.hardening.build package build.sh hardening)
add_check(package.build.unlisted_machine package build.sh unlisted_machine)
# The preset user's program is the release's: in the release's own build only.
if(VOWEL_CASE_FILTER_HARDEN AND NOT CMAKE_CROSSCOMPILING AND CMAKE_BUILD_TYPE STREQUAL "Release")
  add_check(package.build.user_preset package build.sh user_preset)
endif()
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_GENERATOR STREQUAL "Ninja")
  add_check(package.hardening.packager_flags package build.sh packager_flags)
endif()
# The Debian source package, built as Debian builds one, for this machine.
if(NOT CMAKE_CROSSCOMPILING)
  add_check(package.debian.build package package_debian.sh build)
  set_tests_properties(package.debian.build PROPERTIES FIXTURES_SETUP debian)
  foreach(check IN ITEMS lintian autopkgtest contents control hardening readme_install)
    add_check(package.debian.${check} package package_debian.sh ${check})
    set_tests_properties(package.debian.${check} PROPERTIES FIXTURES_REQUIRED debian)
  endforeach()
endif()
if(TARGET vowel_case_filter_static AND VOWEL_CASE_FILTER_RPM STREQUAL "rpm")
  add_check(package.rpm.build package package_rpm.sh build ${target_machine})
  set_tests_properties(package.rpm.build PROPERTIES FIXTURES_SETUP rpm RESOURCE_LOCK build-folder)
  foreach(check IN ITEMS header rpmlint install)
    add_check(package.rpm.${check} package package_rpm.sh ${check} ${target_machine})
    set_tests_properties(package.rpm.${check} PROPERTIES FIXTURES_REQUIRED rpm)
  endforeach()
  if(NOT CMAKE_CROSSCOMPILING)
    add_check(package.rpm.mislabelled package package_rpm.sh mislabelled ${target_machine})
  endif()
endif()
if(TARGET vowel_case_filter_static)
  foreach(check IN ITEMS listing install static runs failing_tool)
    add_check(package.tarball.${check} package package_tarball.sh ${check}
              ${VOWEL_CASE_FILTER_TARBALL} ${VOWEL_CASE_FILTER_STATIC_LINK} ${target_machine})
  endforeach()
  # What each byte costs holds for the static program too.
  foreach(check IN ITEMS writes_per_byte instructions_per_byte)
    add_check(cost.static.${check} cost cost.sh ${check})
    set_property(TEST cost.static.${check} APPEND PROPERTY ENVIRONMENT
                                                          "FILTER=$<TARGET_FILE:vowel_case_filter_static>")
  endforeach()
endif()
# Each way that dist, check and verify can fail, and the roots' properties, on this machine's build:
# those that need no root under package, and those that make one under reproducible.
if(NOT CMAKE_CROSSCOMPILING)
  foreach(check IN ITEMS refuses_changes refuses_folder refuses_epoch unreadable_clone make_key)
    add_check(package.dist.${check} package dist.sh ${check})
  endforeach()
  foreach(check IN ITEMS refuses_key refuses_tools sources failed_preset failed_debian_build)
    add_check(reproducible.dist.${check} reproducible dist.sh ${check})
  endforeach()
  foreach(check IN ITEMS refusals swapped interrupted rollback)
    add_check(package.download.${check} package download.sh ${check})
  endforeach()
  add_check(package.root.refuses package root.sh refuses)
  foreach(check IN ITEMS cache read_only signed_archive mmdebstrap_fails stopped)
    add_check(reproducible.root.${check} reproducible root.sh ${check})
  endforeach()
endif()
add_check(package.dist.no_package_source package dist.sh no_package_source)
# The README's commands for a downloaded release, on the packages and the tarball of a release
# build.
if(NOT CMAKE_CROSSCOMPILING
   AND TARGET vowel_case_filter_static
   AND VOWEL_CASE_FILTER_RPM STREQUAL "rpm")
  add_check(docs.readme_downloads docs download.sh readme)
  set_tests_properties(docs.readme_downloads PROPERTIES FIXTURES_REQUIRED "debian;rpm")
endif()

# CI's own script runs every workflow, and fails when one does.
if(NOT CMAKE_CROSSCOMPILING)
  add_check(ci.steps ci ci.sh steps)
endif()

# The release program, module by module; it runs on the machine that makes a release.
if(NOT CMAKE_CROSSCOMPILING)
  foreach(module IN ITEMS archives builds cli intake record repository roots signing)
    add_check(unit.${module} unit unit.sh ${module})
  endforeach()
endif()

# The release, made and then verified from its own source archive under another machine's
# settings, gives the same artefacts; the archive builds and passes its tests. These take minutes
# and build from clones, so only the test preset `reproducible` runs them, with its time bound.
# reproducible.release.made makes the release that the checks after it read, each by itself.
if(NOT CMAKE_CROSSCOMPILING)
  add_check(reproducible.release.made reproducible reproducible.sh release.made)
  set_tests_properties(reproducible.release.made PROPERTIES FIXTURES_SETUP release)
  foreach(check IN ITEMS record contents tarballs reprotest settings verify forged archive)
    add_check(reproducible.release.${check} reproducible reproducible.sh release.${check})
    set_tests_properties(reproducible.release.${check} PROPERTIES FIXTURES_REQUIRED release)
  endforeach()
  add_check(reproducible.source reproducible reproducible.sh source)
  set_tests_properties(reproducible.release.made reproducible.source PROPERTIES RUN_SERIAL TRUE)
  foreach(check IN ITEMS reprotest settings verify forged archive)
    set_tests_properties(reproducible.release.${check} PROPERTIES RUN_SERIAL TRUE)
  endforeach()
  # The README and the developers' page run on a fresh root of each Debian release that they are
  # for, Debian 12 and 13, at once, under the test preset `fresh`.
  foreach(release IN ITEMS bookworm trixie)
    add_check(fresh.${release} fresh fresh_machine.sh ${release})
    set_tests_properties(fresh.${release} PROPERTIES TIMEOUT 3600)
    # The apt repository, added, installed from and upgraded as the README says, and tampered with.
    add_check(fresh.apt.${release} fresh apt_repository.sh ${release})
    set_tests_properties(fresh.apt.${release} PROPERTIES TIMEOUT 1800 FIXTURES_REQUIRED debian)
  endforeach()
endif()
