# The build record of a release, <name>-<version>.buildinfo, in the form of Debian's .buildinfo
# (deb-buildinfo(5)): what was built, from which commit, with which packages at which versions, in
# which environment, and what came out, with the release's own fields (Commit, Source-Date-Epoch,
# Test-Release, Debian-Release) beside Debian's.
include_guard(GLOBAL)

# vowel_case_filter_build_packages(<variable>): the Debian packages whose files the builds of a
# release run or read, as their paths show them: the compilers, what each runs and links, binutils,
# the C libraries, CMake, Ninja, the packaging tools and the libraries they load, the C library's
# source and licence. A rebuild compares these with the record: the packages that shape the bytes.
function(vowel_case_filter_build_packages variable)
  vowel_case_filter_cross_targets(cross)
  set(mingw ${VOWEL_CASE_FILTER_WINDOWS_TRIPLE})
  set(compilers c++ ${mingw}-g++-posix)
  foreach(arch IN LISTS cross)
    vowel_case_filter_target_fact(triple ${arch} triple)
    list(APPEND compilers ${triple}-g++)
  endforeach()
  set(tools cmake cpack ninja gzip tar dpkg-deb dpkg-shlibdeps rpmbuild strip-nondeterminism file git
            readelf ${mingw}-windres)
  # rpmbuild and strip-nondeterminism set TZ=UTC themselves, and read tzdata's file of it;
  # rpmbuild 4.20 reads the aliases of locale names even in the C locale.
  set(paths /usr/share/common-licenses/LGPL-2.1 /usr/src/glibc/debian/changelog
            /usr/share/perl5/File/StripNondeterminism.pm /usr/share/zoneinfo/UTC
            /usr/share/locale/locale.alias)
  # The folders of libraries that dpkg-shlibdeps reads, each package's.
  execute_process(COMMAND find /etc/ld.so.conf.d -name *.conf OUTPUT_VARIABLE conf ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" conf "${conf}")
  list(APPEND paths ${conf})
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
    foreach(query IN ITEMS prog-name=cc1plus prog-name=collect2 prog-name=as prog-name=ld
                           prog-name=strip file-name=libc.a file-name=libstdc++.a
                           file-name=libgcc.a file-name=libmsvcrt.a)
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
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # A package of this machine's architecture is named without it, as the record names it.
  string(REPLACE ":${native}" "" owners "${owners}")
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
  set(${variable} ${packages} PARENT_SCOPE)
endfunction()

# vowel_case_filter_installed_build_depends(<variable> <package>...): "<package> (= <version>)"
# for the packages given, every essential package, and, as dpkg-genbuildinfo counts them, all that
# they depend on or pre-depend on, every installed alternative and every installed provider of a
# virtual package among them; a package of another architecture than this machine's is named
# with it (libc6:i386).
function(vowel_case_filter_installed_build_depends variable)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND dpkg-query -W
            "-f=\${Package} \${Architecture} \${db:Status-Abbrev}\${Essential} ## \${Version} ## \${Depends}, \${Pre-Depends} ## \${Provides}\n"
    OUTPUT_VARIABLE database COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE ";" "," database "${database}")
  string(REPLACE "\n" ";" database "${database}")
  set(queue "")
  foreach(line IN LISTS database)
    if(NOT line MATCHES "^([^ ]+) ([^ ]+) ii ([a-z]*) ## ([^ ]+) ## (.*) ## (.*)$")
      continue() # not installed
    endif()
    set(name ${CMAKE_MATCH_1})
    set(key ${name})
    if(NOT CMAKE_MATCH_2 STREQUAL native AND NOT CMAKE_MATCH_2 STREQUAL "all")
      set(key ${name}:${CMAKE_MATCH_2})
    endif()
    set(version_${key} ${CMAKE_MATCH_4})
    set(relations_${key} "${CMAKE_MATCH_5}")
    list(APPEND keys_${name} ${key})
    if(CMAKE_MATCH_3 STREQUAL "yes")
      list(APPEND queue ${key})
    endif()
    string(REGEX REPLACE " *\\([^)]*\\)" "" provided "${CMAKE_MATCH_6}")
    string(REPLACE "," ";" provided "${provided}")
    foreach(virtual IN LISTS provided)
      string(STRIP "${virtual}" virtual)
      list(APPEND keys_${virtual} ${key})
    endforeach()
  endforeach()
  # A package given with its architecture (libc6:i386) is that one; without, every one of the name.
  foreach(package IN LISTS ARGN)
    if(DEFINED version_${package})
      list(APPEND queue ${package})
    else()
      list(APPEND queue ${keys_${package}})
    endif()
  endforeach()
  # Breadth first, each package once.
  set(seen "")
  while(queue)
    list(POP_FRONT queue key)
    if(seen_${key})
      continue()
    endif()
    set(seen_${key} ON)
    list(APPEND seen ${key})
    string(REGEX REPLACE "\\([^)]*\\)|\\[[^]]*\\]|<[^>]*>|:[a-z0-9]+" "" names "${relations_${key}}")
    string(REGEX REPLACE "[,|]" ";" names "${names}")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      if(name)
        list(APPEND queue ${keys_${name}})
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  set(depends "")
  foreach(key IN LISTS seen)
    list(APPEND depends "${key} (= ${version_${key}})")
  endforeach()
  set(${variable} "${depends}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_write_record(<file> <folder> <files> <packages> <fields>)
# Writes the record of the release in <folder> into <file>: <files> are the names of the files that
# it describes; <packages> what vowel_case_filter_build_packages() found; <fields> the release's own
# fields, "Name: value" each, which come after Debian's first ones.
function(vowel_case_filter_write_record file folder files packages fields)
  vowel_case_filter_changelog(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE build_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # The Debian architectures of the packages built, and source for the source archive.
  set(architectures source)
  set(checksums_md5 "")
  set(checksums_sha1 "")
  set(checksums_sha256 "")
  foreach(name IN LISTS files)
    if(name MATCHES "_([a-z0-9]+)\\.deb$")
      list(APPEND architectures ${CMAKE_MATCH_1})
    endif()
    file(SIZE ${folder}/${name} size)
    foreach(hash IN ITEMS md5 sha1 sha256)
      string(TOUPPER ${hash} algorithm)
      file(${algorithm} ${folder}/${name} sum)
      string(APPEND checksums_${hash} "\n ${sum} ${size} ${name}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES architectures)
  list(SORT architectures)
  list(JOIN architectures " " architectures)
  # What a user's /usr/local could have put into a build, as dpkg-genbuildinfo says it: the
  # release's PATH leaves /usr/local/bin out, but the compilers look for headers and libraries
  # there too.
  set(tainted "")
  foreach(pair IN ITEMS etc:configs include:includes bin:programs sbin:programs lib:libraries)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 folder_name)
    list(GET pair 1 what)
    execute_process(COMMAND find /usr/local/${folder_name} -mindepth 1 -maxdepth 1 -print -quit
                    OUTPUT_VARIABLE entries ERROR_QUIET)
    if(entries)
      list(APPEND tainted usr-local-has-${what})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES tainted)
  list(JOIN tainted " " tainted)
  execute_process(COMMAND date -R OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
  vowel_case_filter_installed_build_depends(depends ${packages})
  list(JOIN depends ",\n " depends)
  vowel_case_filter_release_variables(variables ${RELEASE_SCRATCH} $ENV{SOURCE_DATE_EPOCH})
  set(environment "")
  foreach(variable IN LISTS variables)
    string(REGEX REPLACE "=(.*)" "" name "${variable}")
    string(REGEX REPLACE "^[^=]*=" "" value "${variable}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND environment "\n ${name}=\"${value}\"")
  endforeach()
  list(JOIN fields "\n" fields)
  set(text "Format: 1.0
Source: ${VOWEL_CASE_FILTER_PACKAGE}
Binary: ${VOWEL_CASE_FILTER_PACKAGE}
Architecture: ${architectures}
Version: ${VOWEL_CASE_FILTER_VERSION}
${fields}
Checksums-Md5:${checksums_md5}
Checksums-Sha1:${checksums_sha1}
Checksums-Sha256:${checksums_sha256}
Build-Origin: Debian
Build-Architecture: ${build_arch}
Build-Date: ${date}
")
  if(tainted)
    string(APPEND text "Build-Tainted-By:\n ${tainted}\n")
  endif()
  string(APPEND text "Installed-Build-Depends:\n ${depends}\nEnvironment:${environment}\n")
  file(WRITE ${file} "${text}")
endfunction()
