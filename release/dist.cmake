# Makes the release of the commit checked out, in dist/ at the top of the source tree:
#   cmake --build --preset release --target dist
# which runs
#   cmake [-DSIGNING_KEY=<minisign secret key>] [-DGLIBC_SOURCES=<folder>] [-DTEST_RELEASE=ON]
#         [-DDIST=<folder>] -P release/dist.cmake
# A tree whose tracked files have changes is refused. The source archive is written first; every
# other artefact is built from it, unpacked in a scratch folder outside the tree (release.cmake),
# so the release is what its own source archive gives. dist/ is emptied, then holds the artefacts,
# the C library's sources, the build record (vowel_case_filter-<version>.buildinfo), SHA256SUMS of
# all of them and, given a key, SHA256SUMS.minisig. A C library's source that cannot be had stops
# the release, unless TEST_RELEASE marks it as a test release, not for publication.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT DIST)
  set(DIST ${source}/dist)
endif()

# The commit, whole: no tracked file may differ from it.
vowel_case_filter_require_tool(GIT_EXECUTABLE git "A release, made from a git checkout,")
if(NOT EXISTS ${source}/.git)
  vowel_case_filter_fail("A release is made from a git checkout, which ${source} is not")
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source} status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  vowel_case_filter_fail("A release is made from a commit, but these tracked files have changes; "
                         "commit them or undo them:\n${changed}")
endif()
vowel_case_filter_version(version ${source})
vowel_case_filter_commit(commit epoch ${source})

set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
  set(tmp /tmp)
endif()
execute_process(COMMAND mktemp -d ${tmp}/vowel_case_filter_release.XXXXXX OUTPUT_VARIABLE scratch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})

set(archive vowel-case-filter-${version}.tar.gz)
message(STATUS "Writing ${archive} from ${commit}")
vowel_case_filter_source_archive(${source} ${DIST}/${archive})
vowel_case_filter_run(tar -xzf ${DIST}/${archive} -C ${scratch})
set(tree ${scratch}/vowel-case-filter-${version})
message(STATUS "Building every artefact from it, in ${tree}")
vowel_case_filter_build_release(${tree} ${scratch}/logs)

vowel_case_filter_release_artefacts(artefacts ${version})
set(files ${archive})
foreach(artefact IN LISTS artefacts)
  get_filename_component(name ${artefact} NAME)
  file(COPY_FILE ${tree}/build/${artefact} ${DIST}/${name})
  list(APPEND files ${name})
endforeach()

vowel_case_filter_glibc_sources(sources missing ${tree} ${DIST} ${epoch} "${GLIBC_SOURCES}")
list(APPEND files ${sources})
set(test_release no)
if(missing)
  list(JOIN missing ", " missing)
  if(NOT TEST_RELEASE)
    file(REMOVE_RECURSE ${DIST})
    vowel_case_filter_fail(
      "The release needs the source of each C library that a static tarball links in, and these "
      "cannot be had: ${missing}. Put Debian's source package of each (apt-get source "
      "--download-only glibc=<version>) in a folder, and configure with "
      "-DVOWEL_CASE_FILTER_GLIBC_SOURCES=<folder>; or, for a test release not for publication, "
      "with -DVOWEL_CASE_FILTER_TEST_RELEASE=ON.")
  endif()
  set(test_release "yes: not for publication, as it lacks the source of ${missing}")
  file(WRITE ${DIST}/TEST-RELEASE.txt
       "vowel_case_filter ${version} (${commit}) is a test release, not for publication: it lacks "
       "the source of ${missing}, which the static tarballs link in.\n")
  list(APPEND files TEST-RELEASE.txt)
endif()

# The build record: what was built, from what, with which tools, and what came out.
vowel_case_filter_build_packages(packages)
vowel_case_filter_debian_release(debian)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE build_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
list(SORT files)
set(checksums "")
foreach(name IN LISTS files)
  file(SHA256 ${DIST}/${name} sum)
  file(SIZE ${DIST}/${name} size)
  string(APPEND checksums "\n ${sum} ${size} ${name}")
endforeach()
list(JOIN packages ",\n " packages)
set(buildinfo vowel_case_filter-${version}.buildinfo)
file(WRITE ${DIST}/${buildinfo}
     "Format: 1.0
Source: vowel-case-filter
Version: ${version}
Commit: ${commit}
Source-Date-Epoch: ${epoch}
Test-Release: ${test_release}
Build-Origin: Debian
Debian-Release: ${debian}
Build-Architecture: ${build_arch}
Installed-Build-Depends:
 ${packages}
Checksums-Sha256:${checksums}
")
list(APPEND files ${buildinfo})
list(SORT files)

set(sums "")
foreach(name IN LISTS files)
  file(SHA256 ${DIST}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
file(REMOVE_RECURSE ${scratch})
message(STATUS "Wrote ${DIST} from ${commit}, with SHA256SUMS:\n${sums}")

# The signature, with a trusted comment that names the release instead of the time of signing,
# so that one key signs one SHA256SUMS the same way every time.
if(SIGNING_KEY)
  vowel_case_filter_require_tool(MINISIGN_EXECUTABLE minisign "Signing")
  execute_process(COMMAND ${MINISIGN_EXECUTABLE} -S -s ${SIGNING_KEY} -m ${DIST}/SHA256SUMS -t
                          "vowel_case_filter ${version} SHA256SUMS" RESULT_VARIABLE failed)
  if(failed)
    vowel_case_filter_fail("minisign could not sign ${DIST}/SHA256SUMS with ${SIGNING_KEY}")
  endif()
  message(STATUS "Signed: ${DIST}/SHA256SUMS.minisig")
endif()
