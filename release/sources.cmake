# The source of each C library that a static tarball links in, which the LGPL asks to be given
# beside the program: glibc-source_<version>.tar, holding glibc-source_<version>/, made from
#   - Debian's glibc source package of that version in a folder (the .dsc and the files that it
#     lists, as `apt-get source --download-only glibc=<version>` fetches them), or
#   - Debian's package glibc-source, where the one installed is of that version (/usr/src/glibc,
#     with debian/ and the upstream tarball).
# Either is checked to be of that version, and whole, before it is packed: a source of another
# version, or a .dsc without the files that it lists, stops the release.
include_guard(GLOBAL)

# vowel_case_filter_glibc_source(<error variable> <version> <output tar> <folder, or empty>
#                                <epoch>)
# Writes the tar of that version's source, or sets <error variable> to why it cannot: "missing"
# where neither place has it, or what is wrong with the one that is there.
function(vowel_case_filter_glibc_source error_variable version output folder epoch)
  set(top glibc-source_${version})
  set(tar tar --create --file=${output} --sort=name --format=gnu --owner=0 --group=0
          --numeric-owner --mode=u=rwX,go=rX --mtime=@${epoch})
  string(REGEX REPLACE "^[0-9]+:" "" unversioned ${version})
  set(dsc glibc_${unversioned}.dsc)
  set(error "")
  if(folder AND EXISTS ${folder}/${dsc})
    # The .dsc says its version, and the SHA-256 of each file that it lists.
    file(STRINGS ${folder}/${dsc} said REGEX "^Version: " LIMIT_COUNT 1)
    string(REGEX REPLACE "^Version: " "" said "${said}")
    file(STRINGS ${folder}/${dsc} lines)
    set(listed "")
    set(in_sums OFF)
    foreach(line IN LISTS lines)
      if(line MATCHES "^Checksums-Sha256:")
        set(in_sums ON)
      elseif(in_sums AND line MATCHES "^ ([0-9a-f]+) [0-9]+ ([^ /]+)$")
        set(name ${CMAKE_MATCH_2})
        list(APPEND listed ${name})
        if(NOT EXISTS ${folder}/${name})
          list(APPEND error "${folder} lacks ${name}, which ${dsc} lists")
        else()
          file(SHA256 ${folder}/${name} sum)
          if(NOT sum STREQUAL CMAKE_MATCH_1)
            list(APPEND error "${folder}/${name} is not the file that ${dsc} lists: its SHA-256 differs")
          endif()
        endif()
      elseif(NOT line MATCHES "^ ")
        set(in_sums OFF)
      endif()
    endforeach()
    if(NOT said STREQUAL version)
      list(INSERT error 0 "${folder}/${dsc} is the source of glibc ${said}, not of ${version}")
    elseif(NOT listed)
      list(APPEND error "${folder}/${dsc} lists no files")
    endif()
    if(NOT error)
      vowel_case_filter_run(${tar} --directory=${folder} --transform=s,^,${top}/, ${dsc} ${listed})
    endif()
  elseif(EXISTS /usr/src/glibc/debian/changelog)
    # Debian's package glibc-source, which its changelog's newest entry names.
    file(STRINGS /usr/src/glibc/debian/changelog head LIMIT_COUNT 1)
    if(NOT head MATCHES "^glibc \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL version)
      set(error missing)
    else()
      vowel_case_filter_run(${tar} --directory=/usr/src --transform=s,^glibc,${top}, glibc)
    endif()
  else()
    set(error missing)
  endif()
  list(JOIN error "; " error)
  set(${error_variable} "${error}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_pack_source(<error variable> <root> <build folder> <tree> <version> <file>
#                               <epoch>): packs that version's source in the root, with
# /build/<tree>/release/sources.cmake, into <build folder>/out/<file>, from the folder of sources
# in <build folder>/sources where there is one, a copy of GLIBC_SOURCES; sets <error variable> as
# vowel_case_filter_glibc_source() does.
function(vowel_case_filter_pack_source error_variable root build tree version file epoch)
  set(folder "")
  if(EXISTS ${build}/sources)
    set(folder -DFOLDER=/build/sources)
  endif()
  file(MAKE_DIRECTORY ${build}/out)
  vowel_case_filter_in_root(command ${root} ${build} cmake -DVERSION=${version}
    -DOUTPUT=/build/out/${file} ${folder} -DEPOCH=${epoch} -P /build/${tree}/release/sources.cmake)
  execute_process(${command} RESULT_VARIABLE failed)
  set(error "")
  if(failed)
    set(error "it cannot be packed in the root, as said above")
  elseif(EXISTS ${build}/out/${file}.error)
    file(READ ${build}/out/${file}.error error)
    # The folder by the name that the builder gave it.
    string(REPLACE "/build/sources" "${GLIBC_SOURCES}" error "${error}")
  endif()
  set(${error_variable} "${error}" PARENT_SCOPE)
endfunction()

# In a release's root:
#   cmake -DVERSION=<version> -DOUTPUT=<tar> [-DFOLDER=<folder>] -DEPOCH=<epoch> -P sources.cmake
# writes the tar, or <tar>.error, which says why it cannot.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/../packaging/run.cmake)
  vowel_case_filter_glibc_source(error ${VERSION} ${OUTPUT} "${FOLDER}" ${EPOCH})
  if(error)
    file(WRITE ${OUTPUT}.error "${error}")
  endif()
endif()
