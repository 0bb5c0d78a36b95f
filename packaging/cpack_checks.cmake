# Read by cpack before each package it builds. Without dpkg-shlibdeps, CPack would build a Debian
# package with no Depends field at all, and without file it fails with a message of its own that
# names no package: stop here instead, and say what to install.
cmake_policy(SET CMP0109 NEW) # a program must be executable to count as found
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing_packages "")
  find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS_EXECUTABLE)
    list(APPEND missing_packages dpkg-dev)
  endif()
  find_program(FILE_EXECUTABLE file)
  if(NOT FILE_EXECUTABLE)
    list(APPEND missing_packages file)
  endif()
  if(missing_packages)
    list(JOIN missing_packages " " missing_packages)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps (package dpkg-dev) to compute "
                        "its dependencies and file to find its executables; install them with: "
                        "apt-get install ${missing_packages}")
  endif()
endif()
