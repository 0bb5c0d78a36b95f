# The build record of a release, <name>-<version>.buildinfo, in the form of Debian's .buildinfo
# (deb-buildinfo(5)): what was built, from which commit, in a root of which packages at which
# versions (every package of the root, as dpkg-query lists them there), in which environment, and
# what came out, with the release's own fields (Commit, Source-Date-Epoch, Test-Release,
# Debian-Release, Debian-Suite) beside Debian's.
include_guard(GLOBAL)

# vowel_case_filter_write_record(<file> <folder> <files> <root> <fields>)
# Writes the record of the release in <folder> into <file>: <files> are the names of the files that
# it describes; <root> the root that built them; <fields> the release's own fields, "Name: value"
# each, which come after Debian's first ones.
function(vowel_case_filter_write_record file folder files root fields)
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
  execute_process(COMMAND date -R OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(root_sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/root.sh)
  execute_process(COMMAND bash ${root_sh} list ${root} OUTPUT_VARIABLE depends
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ",\n " depends "${depends}")
  execute_process(COMMAND bash ${root_sh} environment OUTPUT_VARIABLE variables
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "=([^\n]*)" "=\"\\1\"" environment "${variables}")
  string(REPLACE "\n" "\n " environment "${environment}")
  set(environment "\n ${environment}")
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
  string(APPEND text "Installed-Build-Depends:\n ${depends}\nEnvironment:${environment}\n")
  file(WRITE ${file} "${text}")
endfunction()
