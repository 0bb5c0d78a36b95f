# Makes the release of the commit checked out, in dist/ at the top of the source tree:
#   cmake --build --preset release --target dist
# which runs
#   cmake [-DSIGNING_KEY=<OpenPGP secret key>] [-DGLIBC_SOURCES=<folder>] [-DTEST_RELEASE=ON]
#         [-DDIST=<folder>] -P release/dist.cmake
# A tree whose tracked files have changes is refused, and so is a folder that holds anything but an
# earlier release. What can be known before building is checked first: the tools and the key. The
# source archive is written from the commit; every other artefact is built from it in a Debian
# root of the release's suite (root.sh), which holds only the packages that the builds need, so
# the release is what its own source archive gives there, whoever makes it on whichever Debian.
# The release is made beside the folder and put in its place only when whole: the artefacts, the
# C library's sources, the build record (<package>-<version>.buildinfo), which lists the root's
# packages, SHA256SUMS of all of them, whose first line names the version and the commit, and,
# given a key, its OpenPGP signature SHA256SUMS.asc, which gpgv checks with the public key, as apt
# checks a repository. A static tarball whose C library's source cannot be had is left out, which
# the record says, unless TEST_RELEASE makes it a test release, not for publication, which keeps
# it. On any failure the folder keeps what it held.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT DIST)
  set(DIST ${source}/dist)
endif()
vowel_case_filter_absolute(DIST SIGNING_KEY GLIBC_SOURCES)
if(NOT RELEASE_SCRATCH)
  vowel_case_filter_in_scratch(${CMAKE_CURRENT_LIST_FILE} DEFINE -DDIST=${DIST} -DSIGNING_KEY=${SIGNING_KEY}
                               -DGLIBC_SOURCES=${GLIBC_SOURCES} -DTEST_RELEASE=${TEST_RELEASE})
  return()
endif()

# The commit, whole: no tracked file may differ from it.
vowel_case_filter_require_tool(GIT_EXECUTABLE git "A release, made from a git checkout,")
if(NOT EXISTS ${source}/.git)
  vowel_case_filter_fail("A release is made from a git checkout, which ${source} is not")
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source} status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changed ERROR_VARIABLE error RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  vowel_case_filter_fail("git cannot read ${source}: ${error}")
endif()
if(changed)
  vowel_case_filter_fail("A release is made from a commit, but these tracked files have changes; "
                         "commit them or undo them:\n${changed}")
endif()
vowel_case_filter_changelog(${source})
set(version ${VOWEL_CASE_FILTER_VERSION})
set(name ${VOWEL_CASE_FILTER_PACKAGE}-${version})
vowel_case_filter_commit(commit epoch ${source})
vowel_case_filter_release_epoch(${epoch})

# The folder: new, empty, or an earlier release, every file of which its SHA256SUMS lists.
if(EXISTS ${DIST})
  if(NOT IS_DIRECTORY ${DIST})
    vowel_case_filter_fail("${DIST} is a file, not a folder for the release")
  endif()
  execute_process(COMMAND ls -A ${DIST} OUTPUT_VARIABLE held OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" held "${held}")
  set(listed SHA256SUMS SHA256SUMS.asc)
  if(EXISTS ${DIST}/SHA256SUMS)
    file(STRINGS ${DIST}/SHA256SUMS lines REGEX "^[0-9a-f]+  [^/]+$")
    list(TRANSFORM lines REPLACE "^[0-9a-f]+  " "")
    list(APPEND listed ${lines})
  endif()
  set(foreign "")
  foreach(entry IN LISTS held)
    if(NOT entry IN_LIST listed OR IS_DIRECTORY ${DIST}/${entry} OR IS_SYMLINK ${DIST}/${entry})
      list(APPEND foreign ${entry})
    endif()
  endforeach()
  if(foreign)
    list(JOIN foreign ", " foreign)
    vowel_case_filter_fail("${DIST} holds what no release of this project's wrote: ${foreign}. "
                           "A release replaces only an earlier one: move these away, or give "
                           "another folder with -DDIST=<folder>")
  endif()
endif()

# What can be known before building: the tools, and the key, which must sign.
set(tools mmdebstrap)
if(SIGNING_KEY)
  list(APPEND tools gpg gpgconf gpg-agent)
endif()
vowel_case_filter_require_tools("A release" ${tools})
# sign(<file>): <file>.asc, its detached, armoured signature by the key, which gpg takes from a
# keyring of the scratch folder's.
set(gnupg ${RELEASE_SCRATCH}/gnupg)
function(sign file)
  execute_process(COMMAND gpg --homedir ${gnupg} --batch --pinentry-mode loopback --passphrase ""
                          --armor --detach-sign --output ${file}.asc ${file}
                  INPUT_FILE /dev/null RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    vowel_case_filter_fail("gpg cannot sign with ${SIGNING_KEY} (a key that asks for a password "
                           "cannot sign here): ${out}")
  endif()
endfunction()
if(SIGNING_KEY)
  if(NOT EXISTS ${SIGNING_KEY})
    vowel_case_filter_fail("There is no signing key ${SIGNING_KEY}")
  endif()
  file(MAKE_DIRECTORY ${gnupg})
  file(CHMOD ${gnupg} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND gpg --homedir ${gnupg} --batch --import ${SIGNING_KEY} INPUT_FILE /dev/null
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    vowel_case_filter_fail("gpg cannot read a secret key in ${SIGNING_KEY}: ${out}")
  endif()
  file(WRITE ${RELEASE_SCRATCH}/signed "a test of the key\n")
  sign(${RELEASE_SCRATCH}/signed)
endif()

# The root, made or cached, whose /build is the scratch folder's build/.
vowel_case_filter_root_packages(packages)
vowel_case_filter_root(root ${VOWEL_CASE_FILTER_RELEASE_SUITE} "" ${packages})
set(build ${RELEASE_SCRATCH}/build)
set(staging ${RELEASE_SCRATCH}/release)
file(MAKE_DIRECTORY ${build} ${staging})
set(archive ${name}.tar.gz)
message(STATUS "Writing ${archive} from ${commit}")
vowel_case_filter_source_archive(${source} ${staging}/${archive})
vowel_case_filter_run(tar -xzf ${staging}/${archive} -C ${build})
set(tree ${build}/${name})
vowel_case_filter_release_presets(presets)
# build_step(<step>): the step of every preset's build, or a stop that names those that failed.
function(build_step step)
  vowel_case_filter_build_step(failed ${root} ${build} ${name} ${step} ${presets})
  if(failed)
    vowel_case_filter_keep_scratch()
    list(JOIN failed "\n  " failed)
    vowel_case_filter_fail("The release's builds failed, and ${DIST} is as it was:\n  ${failed}")
  endif()
endfunction()
message(STATUS "Configuring every preset's build of it, in ${root}")
build_step(configure)

# The C libraries' sources, which the configured builds name, packed in the root too.
vowel_case_filter_made(ignored sources ${tree} ${presets})
if(GLIBC_SOURCES)
  vowel_case_filter_run(cp -r ${GLIBC_SOURCES} ${build}/sources)
endif()
set(files ${archive})
set(missing "")
set(wrong "")
set(left_out "")
foreach(source_line IN LISTS sources)
  string(REPLACE " " ";" source_line "${source_line}")
  list(GET source_line 0 glibc_version)
  list(GET source_line 1 glibc_file)
  vowel_case_filter_pack_source(error ${root} ${build} ${name} ${glibc_version} ${glibc_file} ${epoch})
  if(error STREQUAL "missing")
    list(APPEND missing "glibc ${glibc_version}")
    vowel_case_filter_tarballs_linking(tarballs ${tree} ${glibc_file} ${presets})
    foreach(tarball IN LISTS tarballs)
      list(APPEND left_out ${tarball})
      set(why_left_out_${tarball} "its C library's source, glibc ${glibc_version}'s, cannot be had")
    endforeach()
  elseif(error)
    list(APPEND wrong "${error}")
  else()
    file(COPY_FILE ${build}/out/${glibc_file} ${staging}/${glibc_file})
    list(APPEND files ${glibc_file})
  endif()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " wrong)
  vowel_case_filter_fail("A C library's source is not the one its tarball links in:\n  ${wrong}")
endif()
# A static tarball whose C library's source cannot be had is left out, and the record says why; a
# test release, not for publication, keeps them all.
set(test_release no)
set(left_out_field "")
if(missing AND TEST_RELEASE)
  list(JOIN missing ", " missing)
  set(test_release "yes: not for publication, as it lacks the source of ${missing}")
  file(WRITE ${staging}/TEST-RELEASE.txt
       "${name} (${commit}) is a test release, not for publication: it lacks the source of "
       "${missing}, which the static tarballs link in.\n")
  list(APPEND files TEST-RELEASE.txt)
elseif(missing)
  foreach(tarball IN LISTS left_out)
    message(STATUS "Left out: ${tarball}, as ${why_left_out_${tarball}}")
    string(APPEND left_out_field "\n ${tarball}: ${why_left_out_${tarball}}")
  endforeach()
  set(left_out_field ";Left-Out:${left_out_field}")
endif()

message(STATUS "Building and packaging every preset")
build_step(build)
vowel_case_filter_made(artefacts ignored ${tree} ${presets})
foreach(artefact IN LISTS artefacts)
  get_filename_component(file_name ${artefact} NAME)
  if(file_name IN_LIST files)
    vowel_case_filter_fail("Two builds made ${file_name}")
  endif()
  if(file_name IN_LIST left_out AND NOT TEST_RELEASE)
    continue()
  endif()
  file(COPY_FILE ${tree}/build/${artefact} ${staging}/${file_name})
  list(APPEND files ${file_name})
endforeach()

# The build record: what was built, from what, in which root, and what came out.
file(STRINGS ${root}/etc/debian_version debian LIMIT_COUNT 1)
list(SORT files)
set(buildinfo ${name}.buildinfo)
vowel_case_filter_write_record(${staging}/${buildinfo} ${staging} "${files}" ${root}
  "Commit: ${commit};Source-Date-Epoch: ${epoch};Test-Release: ${test_release};Debian-Release: ${debian};Debian-Suite: ${VOWEL_CASE_FILTER_RELEASE_SUITE}${left_out_field}")
list(APPEND files ${buildinfo})
list(SORT files)

# The sums. Their first line, a comment to sha256sum, names the release and its commit, which the
# signature then covers, and says so of a test release.
set(sums "# ${VOWEL_CASE_FILTER_PACKAGE} ${version}, commit ${commit}")
if(NOT test_release STREQUAL "no")
  string(APPEND sums ": a TEST RELEASE, not for publication")
endif()
string(APPEND sums "\n")
foreach(file_name IN LISTS files)
  file(SHA256 ${staging}/${file_name} sum)
  string(APPEND sums "${sum}  ${file_name}\n")
endforeach()
file(WRITE ${staging}/SHA256SUMS "${sums}")

if(SIGNING_KEY)
  sign(${staging}/SHA256SUMS)
  execute_process(COMMAND gpgconf --homedir ${gnupg} --kill all)
endif()

# In place, whole: the new release is copied beside the folder, on its file system, and takes its
# place in two renames, the earlier release aside and the new one in, so that dist/ is missing only
# between them; then the earlier release's files go, which its sums listed, and no other.
list(APPEND files SHA256SUMS)
if(SIGNING_KEY)
  list(APPEND files SHA256SUMS.asc)
endif()
get_filename_component(parent ${DIST} DIRECTORY)
get_filename_component(base ${DIST} NAME)
foreach(kind IN ITEMS new old)
  execute_process(COMMAND mktemp -d ${parent}/.${base}.${kind}.XXXXXX OUTPUT_VARIABLE ${kind}
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(file_name IN LISTS files)
  file(COPY_FILE ${staging}/${file_name} ${new}/${file_name})
endforeach()
execute_process(COMMAND chmod 755 ${new} COMMAND_ERROR_IS_FATAL ANY)
if(EXISTS ${DIST})
  file(RENAME ${DIST} ${old})
endif()
file(RENAME ${new} ${DIST})
list(TRANSFORM listed PREPEND ${old}/)
file(REMOVE ${listed})
execute_process(COMMAND rmdir ${old} RESULT_VARIABLE kept ERROR_QUIET)
if(kept)
  message(WARNING "The earlier release's folder is left in ${old}: it holds more than its sums list")
endif()
message(STATUS "Wrote ${DIST} from ${commit}, with SHA256SUMS:\n${sums}")
