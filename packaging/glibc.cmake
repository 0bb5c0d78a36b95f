# The GNU C Library that a compiler links statically into the tarball's program, and its source,
# which the LGPL asks to be given with the program: tarball.cmake names it in the tarball's README,
# and the release (release/release.py) puts it in the release folder.
#
# vowel_case_filter_glibc(<compiler> [<flag>...]): of the C library that the compiler links with
# those flags, sets, in the caller's scope,
#   glibc_version  the library's version, from its headers (2.36)
#   glibc_package  ", from Debian's package <package>[:<arch>] <version>", or empty outside Debian
#   glibc_source   the version of Debian's glibc source package that built it (2.36-9+deb12u15),
#                  from the package's Built-Using for a cross compiler's, or empty outside Debian
#   glibc_source_file  the file of the release folder that holds that source
function(vowel_case_filter_glibc compiler)
  execute_process(COMMAND ${compiler} ${ARGN} -E -dM -x c++ -include features.h /dev/null
                  OUTPUT_VARIABLE macros RESULT_VARIABLE failed)
  if(failed OR NOT macros MATCHES "#define __GLIBC__ ([0-9]+)")
    message(FATAL_ERROR "The static tarball links the GNU C Library, which ${compiler} does not use")
  endif()
  set(version ${CMAKE_MATCH_1})
  string(REGEX MATCH "#define __GLIBC_MINOR__ ([0-9]+)" _ "${macros}")
  string(APPEND version .${CMAKE_MATCH_1})

  set(package "")
  set(source "")
  execute_process(COMMAND ${compiler} ${ARGN} -print-file-name=libc.a OUTPUT_VARIABLE libc_a
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${libc_a}" libc_a)
  find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
  if(DPKG_QUERY_EXECUTABLE)
    execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -S ${libc_a} OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # "<package>[:<arch>]: <path>", the architecture where the package is of another.
    string(REGEX REPLACE ": /.*" "" owner "${owner}")
    # dpkg names the machine's own architecture too, where others are installed: the package is
    # named as the build record names it, with another architecture alone.
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(named "${owner}")
    if(native)
      string(REGEX REPLACE ":${native}$" "" named "${owner}")
    endif()
    if(owner)
      execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -W "-f=\${Version}\n\${source:Version}\n\${Built-Using}" ${owner}
                      OUTPUT_VARIABLE fields ERROR_QUIET)
      string(REPLACE "\n" ";" fields "${fields}")
      list(GET fields 0 owner_version)
      set(package ", from Debian's package ${named} ${owner_version}")
      # A cross compiler's C library is built from glibc's source package at the version that it
      # names in Built-Using; the machine's own, at its source version.
      list(GET fields 1 source)
      list(LENGTH fields count)
      if(count GREATER 2)
        list(GET fields 2 built_using)
        if(built_using MATCHES "(^|, )glibc \\(= ([^)]+)\\)")
          set(source ${CMAKE_MATCH_2})
        endif()
      endif()
    endif()
  endif()
  set(glibc_version ${version} PARENT_SCOPE)
  set(glibc_package "${package}" PARENT_SCOPE)
  set(glibc_source "${source}" PARENT_SCOPE)
  set(glibc_source_file "glibc-source_${source}.tar" PARENT_SCOPE)
endfunction()
