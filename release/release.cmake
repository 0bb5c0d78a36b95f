# What a release is and how it is built, for dist.cmake, which makes one, and verify.cmake, which
# rebuilds one and compares. A release is built from its own source archive, unpacked outside any
# clone, with the presets of each target, without the tests; the C library's source is put beside
# the static tarballs that link it in.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/epoch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/tools.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/targets.cmake)

# vowel_case_filter_fail(<message>...): stops the script, with the message.
function(vowel_case_filter_fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()


# vowel_case_filter_version(<variable> <source directory>): the project's version.
function(vowel_case_filter_version variable source_dir)
  file(READ ${source_dir}/CMakeLists.txt lists)
  if(NOT lists MATCHES "\n  VERSION ([0-9.]+)\n")
    vowel_case_filter_fail("No version in ${source_dir}/CMakeLists.txt")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# vowel_case_filter_release_presets(<variable>): the presets that build a release: release for this
# machine, windows, and linux-<architecture> for each cross target.
function(vowel_case_filter_release_presets variable)
  vowel_case_filter_cross_targets(cross)
  list(TRANSFORM cross PREPEND linux-)
  set(${variable} release windows ${cross} PARENT_SCOPE)
endfunction()

# vowel_case_filter_release_artefacts(<variable> <version>): <preset>/<file> for every artefact
# that the presets build.
function(vowel_case_filter_release_artefacts variable version)
  get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  vowel_case_filter_cross_targets(cross)
  set(artefacts windows/vowel_case_filter-${version}-${VOWEL_CASE_FILTER_WINDOWS_ZIP_SUFFIX}.zip)
  foreach(arch IN LISTS targets)
    vowel_case_filter_target_fact(machine ${arch} machine)
    vowel_case_filter_target_fact(rpm ${arch} rpm)
    set(preset release)
    if(arch IN_LIST cross)
      set(preset linux-${arch})
    endif()
    list(APPEND artefacts ${preset}/vowel-case-filter_${version}_${arch}.deb
         ${preset}/vowel_case_filter-${version}-${machine}-linux.tar.gz)
    if(rpm STREQUAL "rpm")
      list(APPEND artefacts ${preset}/vowel-case-filter-${version}-1.${machine}.rpm)
    endif()
  endforeach()
  set(${variable} ${artefacts} PARENT_SCOPE)
endfunction()

# vowel_case_filter_source_archive(<source directory> <output>): the source archive of the commit
# checked out, vowel-case-filter-<version>/ in a tar written by git and compressed by gzip, so that
# its bytes do not change with git's own compression, which changed in git 2.38. git fills in
# packaging/commit with the commit and its time.
function(vowel_case_filter_source_archive source_dir output)
  vowel_case_filter_require_tool(GIT_EXECUTABLE git "A source archive, made from a git checkout,")
  if(NOT EXISTS ${source_dir}/.git)
    vowel_case_filter_fail("A source archive is made from a git checkout, which ${source_dir} is not")
  endif()
  vowel_case_filter_version(version ${source_dir})
  vowel_case_filter_run(${GIT_EXECUTABLE} -C ${source_dir} archive --format=tar
                        --prefix=vowel-case-filter-${version}/ --output=${output}.tar HEAD)
  execute_process(COMMAND gzip -9 -n -c ${output}.tar OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  file(REMOVE ${output}.tar)
  if(failed)
    vowel_case_filter_fail("gzip could not compress ${output}")
  endif()
endfunction()

# vowel_case_filter_build_release(<tree> <log directory>): every preset's build of <tree>, an
# unpacked source archive, all at once: configured without the tests, built, packaged. Each
# preset's output goes to <log directory>/<preset>.log. The builds take every time stamp from the
# archive's commit, as they would anywhere: SOURCE_DATE_EPOCH is unset.
function(vowel_case_filter_build_release tree logs)
  vowel_case_filter_release_presets(presets)
  file(MAKE_DIRECTORY ${logs})
  set(commands "")
  foreach(preset IN LISTS presets)
    list(APPEND commands COMMAND sh -c [[exec </dev/null >"$3" 2>&1 && cd "$1" &&
cmake --preset "$2" -DBUILD_TESTING=OFF && cmake --build --preset "$2" && cpack --preset "$2"]] sh
         ${tree} ${preset} ${logs}/${preset}.log)
  endforeach()
  # Each command's output goes to its log, so the pipe between them carries nothing.
  execute_process(${commands} COMMAND_ECHO NONE RESULTS_VARIABLE results)
  set(failed "")
  foreach(preset result IN ZIP_LISTS presets results)
    if(NOT result EQUAL 0)
      file(STRINGS ${logs}/${preset}.log log)
      list(LENGTH log count)
      math(EXPR first "${count} > 20 ? ${count} - 20 : 0")
      list(SUBLIST log ${first} -1 log)
      list(JOIN log "\n    " log)
      string(APPEND failed "\n  ${preset} (${logs}/${preset}.log):\n    ${log}")
    endif()
  endforeach()
  if(failed)
    vowel_case_filter_fail("The release's builds failed:${failed}")
  endif()
endfunction()

# vowel_case_filter_glibc_sources(<files variable> <missing variable> <tree> <output directory>
#                                 <epoch> <folder of Debian source packages, or empty>)
# The source of each C library that a static tarball of <tree>'s builds links in, as the tarball's
# README names it, written into <output directory>: glibc-source_<version>.tar, from Debian's glibc
# source package of that version in the folder (its .dsc and the files that
# it lists, as `apt-get source --download-only glibc=<version>` fetches them), or from Debian's
# package glibc-source where the one installed is of that version. Those that cannot be had are
# named in <missing variable>.
function(vowel_case_filter_glibc_sources files_variable missing_variable tree output epoch folder)
  vowel_case_filter_release_presets(presets)
  set(files "")
  set(missing "")
  foreach(preset IN LISTS presets)
    set(readme ${tree}/build/${preset}/static/README.txt)
    if(NOT EXISTS ${readme}) # a build without a static tarball
      continue()
    endif()
    file(READ ${readme} text)
    string(REPLACE "\n" " " text "${text}")
    if(NOT text MATCHES "(glibc-source_([^ ]+)\\.tar)")
      vowel_case_filter_fail("${readme} names no source of the C library")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    if(name IN_LIST files OR "glibc ${version}" IN_LIST missing)
      continue()
    endif()
    set(top glibc-source_${version})
    set(tar tar --create --file=${output}/${name} --sort=name --format=gnu --owner=0 --group=0
            --numeric-owner --mode=u=rwX,go=rX --mtime=@${epoch})
    string(REGEX REPLACE "^[0-9]+:" "" unversioned ${version})
    set(dsc ${folder}/glibc_${unversioned}.dsc)
    execute_process(COMMAND dpkg-query -W -f=\${Version} glibc-source OUTPUT_VARIABLE installed
                    ERROR_QUIET)
    if(folder AND EXISTS ${dsc})
      # The .dsc, and the files that its Files field names.
      file(STRINGS ${dsc} listed REGEX "^ [0-9a-f]+ [0-9]+ [^ ]+$")
      list(TRANSFORM listed REPLACE "^ [0-9a-f]+ [0-9]+ " "")
      list(REMOVE_DUPLICATES listed)
      vowel_case_filter_run(${tar} --directory=${folder} --transform=s,^,${top}/,
                            glibc_${unversioned}.dsc ${listed})
    elseif(installed STREQUAL version)
      vowel_case_filter_run(${tar} --directory=/usr/src --transform=s,^glibc,${top}, glibc)
    else()
      list(APPEND missing "glibc ${version}")
      continue()
    endif()
    list(APPEND files ${name})
  endforeach()
  set(${files_variable} ${files} PARENT_SCOPE)
  set(${missing_variable} ${missing} PARENT_SCOPE)
endfunction()

# vowel_case_filter_build_packages(<variable>): "<package> (= <version>)" for each Debian
# package whose output gets into a release's bytes: the compilers, their C and C++ libraries and
# binutils, the packaging tools and the libraries they load, and the C library's source.
function(vowel_case_filter_build_packages variable)
  vowel_case_filter_cross_targets(cross)
  set(mingw ${VOWEL_CASE_FILTER_WINDOWS_TRIPLE})
  set(compilers c++ ${mingw}-g++-posix)
  foreach(arch IN LISTS cross)
    vowel_case_filter_target_fact(triple ${arch} triple)
    list(APPEND compilers ${triple}-g++)
  endforeach()
  set(tools cmake ninja gzip tar dpkg-deb dpkg-shlibdeps rpmbuild strip-nondeterminism file git
            as ld strip readelf ${mingw}-windres)
  set(paths /usr/share/common-licenses/LGPL-2.1 /usr/src/glibc/debian/changelog
            /usr/share/perl5/File/StripNondeterminism.pm)
  foreach(tool IN LISTS tools compilers)
    find_program(path_${tool} ${tool} NO_CACHE)
    if(path_${tool})
      list(APPEND paths ${path_${tool}})
    endif()
  endforeach()
  # What each compiler runs and links from its own packages.
  foreach(compiler IN LISTS compilers)
    if(NOT path_${compiler})
      continue()
    endif()
    foreach(query IN ITEMS prog-name=cc1plus prog-name=as prog-name=ld prog-name=strip
                           file-name=libc.a file-name=libstdc++.a file-name=libgcc.a
                           file-name=libmsvcrt.a)
      execute_process(COMMAND ${path_${compiler}} -print-${query} OUTPUT_VARIABLE path
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
        list(APPEND paths ${path})
      endif()
    endforeach()
  endforeach()
  # The libraries that the packaging tools load: compression, archives, rpm's own.
  foreach(tool IN ITEMS cmake dpkg-deb rpmbuild)
    if(path_${tool})
      execute_process(COMMAND ldd ${path_${tool}} OUTPUT_VARIABLE linked ERROR_QUIET)
      string(REGEX MATCHALL "=> (/[^ ]+)" linked "${linked}")
      list(TRANSFORM linked REPLACE "^=> " "")
      list(APPEND paths ${linked})
    endif()
  endforeach()
  # dpkg knows each file by the path that its package installed, with or without the links on the
  # way (usrmerge's /lib is /usr/lib).
  set(patterns "")
  foreach(path IN LISTS paths)
    file(REAL_PATH ${path} real)
    list(APPEND patterns ${path} ${real})
    if(real MATCHES "^/usr(/(bin|sbin|lib).*)")
      list(APPEND patterns ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  execute_process(COMMAND dpkg-query -S ${patterns} OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)[^/\n]+: /" owners "${owners}")
  set(packages "")
  foreach(owner IN LISTS owners)
    if(owner MATCHES "diversion by")
      continue()
    endif()
    string(REGEX REPLACE "^\n?([^/\n]+): /$" "\\1" owner "${owner}")
    string(REPLACE ", " ";" owner "${owner}")
    list(APPEND packages ${owner})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  execute_process(COMMAND dpkg-query -W "-f=\${Package} (= \${Version})\n" ${packages}
                  OUTPUT_VARIABLE versions OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" versions "${versions}")
  list(REMOVE_DUPLICATES versions)
  list(SORT versions)
  set(${variable} ${versions} PARENT_SCOPE)
endfunction()

# vowel_case_filter_debian_release(<variable>): the Debian release of this machine (12.8).
function(vowel_case_filter_debian_release variable)
  set(release unknown)
  if(EXISTS /etc/debian_version)
    file(STRINGS /etc/debian_version release LIMIT_COUNT 1)
  endif()
  set(${variable} ${release} PARENT_SCOPE)
endfunction()

# Run as a script, it writes the source archive of the tree it is in:
#   cmake -DARCHIVE=<output> -P release/release.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND ARCHIVE)
  get_filename_component(source_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  vowel_case_filter_source_archive(${source_dir} ${ARCHIVE})
endif()
