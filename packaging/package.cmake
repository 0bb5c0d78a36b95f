# The packages that CPack makes: in a Linux build directory, `cpack` gives the RPM of the targets
# with one; in the windows build directory, the Windows zip; a Linux build makes the static
# tarball itself (tarball.cmake). Each comes out the same, byte for byte, from any clean build of
# one commit: cpack_project.cmake fixes the clock and the time zone, and rebuild.cmake writes the
# zip again without what the build machine leaks. The Debian packages are the source package's
# builds (debian/).
set(package_name ${VOWEL_CASE_FILTER_PACKAGE})
# The RPM's release, the number of its packaging of this version.
set(VOWEL_CASE_FILTER_RPM_RELEASE 1)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/rebuild.cmake)
# Read by cpack_project.cmake: where the commit time and the changelog are.
set(CPACK_VOWEL_CASE_FILTER_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# The umask of whoever builds must not reach the directories that the packages hold.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program's description, in paragraphs, which the packages and their READMEs hold.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${PROJECT_SOURCE_DIR}/packaging/description.txt)
file(READ ${PROJECT_SOURCE_DIR}/packaging/description.txt description)
string(STRIP "${description}" description)

# The manual page, with the version filled in, and the date of the version's changelog entry.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d @${VOWEL_CASE_FILTER_DATE} +%F
                OUTPUT_VARIABLE MAN_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(man/vowel_case_filter.1.in ${PROJECT_BINARY_DIR}/vowel_case_filter.1 @ONLY)

# Who holds the copyright, from LICENSE: the Windows version resource says what it says.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license_text}")
set(license_holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "^[0-9, -]+ " "" license_owner "${license_holder}")

# What this build makes, for the release to read rather than compose again: in the build folder's
# artefacts/, each maker's own list, a line "<kind> <file>" for each artefact that it makes, and
# "glibc-source <version> <file>" for the C library's source that the static tarball wants beside
# it: tarball.txt (tarball.cmake) and <generator>.txt for each of cpack's (rebuild.cmake); and
# lists.txt, which names the lists that this configuration's makers write. A new configuration
# starts with none.
file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/artefacts)
function(vowel_case_filter_name_lists)
  set(lists ${CPACK_GENERATOR})
  if(VOWEL_CASE_FILTER_TARBALL)
    list(APPEND lists tarball)
  endif()
  list(TRANSFORM lists APPEND .txt)
  list(JOIN lists "\n" lists)
  file(WRITE ${PROJECT_BINARY_DIR}/artefacts/lists.txt "${lists}\n")
endfunction()

if(WIN32)
  # bin/vowel_case_filter.exe, with the licence as LICENSE.txt, which opens on a double-click, and
  # a short README beside it, their lines ended by CR LF as Windows programs expect.
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  # The style converts the template's lines, not those of a value put into them.
  string(REPLACE "\n" "\r\n" description "${description}")
  configure_file(packaging/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  # The version resource, which the .exe's Properties show: product, version, description and
  # copyright.
  enable_language(RC)
  configure_file(packaging/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
  target_sources(vowel_case_filter PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_GENERATOR ZIP)
  # Everything under one folder named like the zip, which unpacks as that folder.
  include(${PROJECT_SOURCE_DIR}/cmake/targets.cmake)
  set(VOWEL_CASE_FILTER_ZIP_NAME
      ${PROJECT_NAME}-${PROJECT_VERSION}-${VOWEL_CASE_FILTER_WINDOWS_ZIP_SUFFIX})
  set(CPACK_PACKAGE_FILE_NAME ${VOWEL_CASE_FILTER_ZIP_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  vowel_case_filter_name_lists()
  return()
endif()

find_program(GZIP_EXECUTABLE gzip REQUIRED)

# Debian ships manual pages and changelogs compressed; -n leaves out the name and time stamp.
function(gzip_file source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endfunction()

set(man_page_gz ${PROJECT_BINARY_DIR}/vowel_case_filter.1.gz)
gzip_file(${PROJECT_BINARY_DIR}/vowel_case_filter.1 ${man_page_gz})
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
gzip_file(${PROJECT_SOURCE_DIR}/debian/changelog ${changelog_gz})

add_custom_target(compressed_docs ALL DEPENDS ${man_page_gz} ${changelog_gz})
install(FILES ${man_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file, in Debian's machine-readable format: the Debian source package's.
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_name})


# The Debian architecture of the target: this machine's, or the one that a cross toolchain names.
if(NOT VOWEL_CASE_FILTER_DEB_ARCH)
  find_program(DPKG_EXECUTABLE dpkg)
  if(DPKG_EXECUTABLE)
    execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture
                    OUTPUT_VARIABLE VOWEL_CASE_FILTER_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
# The static tarball and the RPM are made for the targets of the list; a build elsewhere (another
# machine, or a system without dpkg) makes neither.
include(${PROJECT_SOURCE_DIR}/cmake/targets.cmake)
vowel_case_filter_target_listed(listed_target "${VOWEL_CASE_FILTER_DEB_ARCH}")
if(NOT listed_target)
  message(STATUS "'${VOWEL_CASE_FILTER_DEB_ARCH}' is not a target of cmake/targets.cmake: no static "
                 "tarball and no RPM")
elseif(VOWEL_CASE_FILTER_HARDEN)
  include(packaging/tarball.cmake)
endif()
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_GENERATOR "")

# The RPM, for the machines that Fedora builds for (targets.cmake), from the same installed files;
# its dependencies are those that rpmbuild reads from the binary. What the build machine would
# leak is fixed by rpmbuild's own macros: the build time is SOURCE_DATE_EPOCH (which
# cpack_project.cmake sets), the build host is a fixed name, and no /usr/lib/.build-id links are
# made. rpmbuild's own post-install steps, which would strip a foreign binary with this machine's
# tools, are replaced by one that sets every file's time to SOURCE_DATE_EPOCH, which rpmbuild then
# also clamps to it, as a clock that is set ahead (faketime) moves the time that touch sets; CPack
# strips the binary with the target's tools.
set(rpm "")
if(listed_target)
  vowel_case_filter_target_fact(rpm ${VOWEL_CASE_FILTER_DEB_ARCH} rpm)
endif()
set(VOWEL_CASE_FILTER_RPM ${rpm})
if(rpm STREQUAL "rpm")
  list(APPEND CPACK_GENERATOR RPM)
  vowel_case_filter_target_fact(CPACK_RPM_PACKAGE_ARCHITECTURE ${VOWEL_CASE_FILTER_DEB_ARCH} machine)
  # The target and the binary, whose machine cpack_project.cmake checks against it.
  set(CPACK_VOWEL_CASE_FILTER_ARCH ${VOWEL_CASE_FILTER_DEB_ARCH})
  set(CPACK_VOWEL_CASE_FILTER_BINARY ${PROJECT_BINARY_DIR}/vowel_case_filter)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE ${VOWEL_CASE_FILTER_RPM_RELEASE})
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_VENDOR "vowel_case_filter developers")
  set(VOWEL_CASE_FILTER_URL "" CACHE STRING "The project's home page, for the RPM's URL tag")
  if(VOWEL_CASE_FILTER_URL)
    set(CPACK_RPM_PACKAGE_URL ${VOWEL_CASE_FILTER_URL})
  endif()
  set(CPACK_RPM_PACKAGE_SUMMARY "Filter that swaps the case of ASCII vowels, byte by byte")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${description}")
  set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
  set(CPACK_PACKAGE_RELOCATABLE OFF) # files where the listing says
  # The directories that the system's own packages own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
  set(CPACK_RPM_SPEC_MORE_DEFINE
      "%define packager ${VOWEL_CASE_FILTER_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define __os_install_post %{nil}
%define __spec_install_post find %{buildroot} -exec touch --no-dereference --date=@$SOURCE_DATE_EPOCH {} +")
  # The changelog, in RPM's form, from debian/changelog: each entry under its upstream version.
  set(rpm_changelog "")
  file(STRINGS debian/changelog lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^${package_name} \\(([^)]+)-[^)-]+\\)")
      set(entry_version ${CMAKE_MATCH_1})
      set(entry "")
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND entry "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)")
      string(APPEND entry "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.*)  ([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) ")
      # " -- Name <mail>  Tue, 22 Dec 2026 ..." gives "* Tue Dec 22 2026 Name <mail> - 1.0.0-1".
      string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} "
                    "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${entry_version}-${CPACK_RPM_PACKAGE_RELEASE}\n"
                    "${entry}\n")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${rpm_changelog}")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
  # The licence is the copyright file, marked as such, so that an install without documentation
  # (rpm --excludedocs, dnf's tsflags=nodocs) keeps it.
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/${package_name}/copyright")
endif()

vowel_case_filter_name_lists()
