# The environment that a release's builds run in, of the release's own making, so that nothing of
# the builder's shell, home or settings reaches an artefact:
#   PATH                /usr/bin:/bin:/usr/sbin:/sbin: Debian's programs, which the build record
#                       names, and nothing of /usr/local
#   HOME, TMPDIR        empty folders of the release's scratch folder: no ~/.gitconfig,
#                       ~/.rpmmacros or other personal configuration
#   LC_ALL=C, TZ=UTC0   one locale and one time zone (UTC, as a rule rather than tzdata's file), in
#                       which every tool's output is read too; DPKG_NLS=0, so that dpkg's tools
#                       load no translations either
#   SOURCE_DATE_EPOCH   the commit's time, the one clock; the builder's, where it differs, is
#                       refused (dist.cmake, verify.cmake)
#   GIT_CONFIG_NOSYSTEM=1  no configuration of git's from /etc either
# and umask 022. No compiler or flag variable (CC, CXX, CXXFLAGS, LDFLAGS, ...) and no CMAKE_*
# variable is passed on. What the builds run under, rather than what configures them, is passed on
# as it is and written into the build record: CMAKE_BUILD_PARALLEL_LEVEL, and a library that the
# builder preloads (LD_PRELOAD) with libfaketime's settings, with which a clock that runs behind
# can be tried.
include_guard(GLOBAL)
set(VOWEL_CASE_FILTER_RELEASE_PATH /usr/bin:/bin:/usr/sbin:/sbin)
set(VOWEL_CASE_FILTER_RELEASE_PASSED_ON CMAKE_BUILD_PARALLEL_LEVEL LD_PRELOAD FAKETIME NO_FAKE_STAT)
# The builder's variables that would shape a build were they passed on, as regular expressions: the
# compilers' and tools', the flags, CMake's and CTest's, git's, the locale and time zone, tar's and
# the compressors', Debian's and rpm's, the search paths of the compilers, pkg-config and perl.
set(VOWEL_CASE_FILTER_BUILD_VARIABLES
    CC CXX CPP AR AS LD NM STRIP OBJCOPY READELF RANLIB [A-Z]*FLAGS CMAKE_.* CTEST_.* GIT_.* LANG
    LANGUAGE LC_.* LOCPATH TZ TAR_OPTIONS GZIP XZ_OPT DEB_.* DPKG_.* RPM_.* XDG_CONFIG_.* CPATH
    C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH LD_LIBRARY_PATH COMPILER_PATH GCC_.*
    PKG_CONFIG_.* PERL5LIB PERLLIB PERL5OPT)

# vowel_case_filter_release_variables(<variable> <scratch folder> <epoch>): NAME=value for each
# variable of the release's environment, in the order of the build record's Environment field.
function(vowel_case_filter_release_variables variable scratch epoch)
  set(variables DPKG_NLS=0 GIT_CONFIG_NOSYSTEM=1 HOME=${scratch}/home LC_ALL=C
                PATH=${VOWEL_CASE_FILTER_RELEASE_PATH} TMPDIR=${scratch}/tmp TZ=UTC0)
  if(epoch)
    list(APPEND variables SOURCE_DATE_EPOCH=${epoch})
  endif()
  foreach(name IN LISTS VOWEL_CASE_FILTER_RELEASE_PASSED_ON)
    if(DEFINED ENV{${name}})
      list(APPEND variables "${name}=$ENV{${name}}")
    endif()
  endforeach()
  list(SORT variables)
  set(${variable} "${variables}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_in_release_environment(<script> [DEFINE <-D argument>...] [ARGS <argument>...]):
# runs <script> again, with cmake -P, in the release's environment, given -DRELEASE_SCRATCH=<its
# scratch folder> and, to judge the builder's settings by, -DCALLER_SOURCE_DATE_EPOCH,
# -DCALLER_UMASK and -DCALLER_VARIABLES (the names of the builder's variables that are not passed
# on and may change a build), and stops this script where that one failed. The scratch folder is
# made in the builder's TMPDIR, and removed at the end unless the script failed and left a file
# KEEP in it: then it is named.
function(vowel_case_filter_in_release_environment script)
  cmake_parse_arguments(PARSE_ARGV 1 run "" "" "DEFINE;ARGS")
  set(tmp "$ENV{TMPDIR}")
  if(NOT tmp)
    set(tmp /tmp)
  endif()
  # The builds make RPMs, which rpmbuild cannot do under a path with a space.
  if(tmp MATCHES " ")
    message(FATAL_ERROR "A release builds in TMPDIR, '${tmp}', whose path has a space, under which "
                        "rpmbuild cannot build its RPMs: set TMPDIR to a folder without one")
  endif()
  execute_process(COMMAND mktemp -d ${tmp}/vowel_case_filter_release.XXXXXX
                  OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY ${scratch}/home ${scratch}/tmp)
  # The builder's variables that would shape a build, to be named as not passed on.
  execute_process(COMMAND ${CMAKE_COMMAND} -E environment OUTPUT_VARIABLE environment)
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]*=" names "${environment}")
  list(TRANSFORM names REPLACE "^\n?(.*)=$" "\\1")
  list(JOIN VOWEL_CASE_FILTER_BUILD_VARIABLES "|" shaping)
  list(FILTER names INCLUDE REGEX "^(${shaping})$")
  list(REMOVE_ITEM names ${VOWEL_CASE_FILTER_RELEASE_PASSED_ON})
  list(SORT names)
  list(JOIN names "," names)
  execute_process(COMMAND sh -c umask OUTPUT_VARIABLE umask OUTPUT_STRIP_TRAILING_WHITESPACE)
  vowel_case_filter_release_variables(variables ${scratch} "")
  execute_process(
    COMMAND env -i ${variables} sh -c [[umask 022 && exec "$@"]] sh ${CMAKE_COMMAND}
            -DRELEASE_SCRATCH=${scratch} "-DCALLER_SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}"
            -DCALLER_UMASK=${umask} "-DCALLER_VARIABLES=${names}" ${run_DEFINE} -P ${script}
            ${run_ARGS}
    RESULT_VARIABLE result)
  if(result EQUAL 0)
    file(REMOVE_RECURSE ${scratch})
  elseif(EXISTS ${scratch}/KEEP)
    message(FATAL_ERROR "Stopped, as said above; what it made is kept in ${scratch}")
  else()
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "Stopped, as said above")
  endif()
endfunction()

# vowel_case_filter_release_settings(<epoch>): in the release's environment, sets its
# SOURCE_DATE_EPOCH to <epoch>, the commit's time, and says what of the builder's settings it
# leaves out; a SOURCE_DATE_EPOCH of the builder's that is another time is refused by name.
function(vowel_case_filter_release_settings epoch)
  if(NOT CALLER_SOURCE_DATE_EPOCH STREQUAL "" AND NOT CALLER_SOURCE_DATE_EPOCH STREQUAL epoch)
    vowel_case_filter_fail(
      "SOURCE_DATE_EPOCH=${CALLER_SOURCE_DATE_EPOCH} is set, but a release has one clock, its "
      "commit's time, ${epoch}: unset SOURCE_DATE_EPOCH, or set it to that time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  set(left_out "")
  if(CALLER_VARIABLES)
    string(REPLACE "," ", " variables "${CALLER_VARIABLES}")
    list(APPEND left_out "your ${variables}")
  endif()
  if(NOT CALLER_UMASK MATCHES "^0*22$")
    list(APPEND left_out "your umask ${CALLER_UMASK}")
  endif()
  vowel_case_filter_release_variables(variables ${RELEASE_SCRATCH} ${epoch})
  list(JOIN variables " " variables)
  set(text "The builds run with umask 022 and only ${variables}")
  if(left_out)
    list(JOIN left_out " and " left_out)
    string(APPEND text "; not passed on: ${left_out}")
  endif()
  message(STATUS "${text}")
endfunction()

# vowel_case_filter_keep_scratch(): the release's scratch folder stays, for what it holds to be
# looked at, when the script fails.
function(vowel_case_filter_keep_scratch)
  file(WRITE ${RELEASE_SCRATCH}/KEEP "")
endfunction()
