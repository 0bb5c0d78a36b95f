# The Debian dependencies of an ELF binary, from the versioned symbols that it needs: for each
# library that it links, the package that holds the library, at the newest symbol version that
# the binary takes from it (GLIBC_2.34 gives libc6 (>= 2.34)). Debian's own symbols files for libc6
# and libgcc-s1 map each symbol to the version of its version node, so this gives what
# dpkg-shlibdeps gives, and it needs no C library of the target installed: the cross builds use
# it. The reproducible checks compare it with dpkg-shlibdeps in the release's root, for each
# target whose C library, and so its symbols file, the root holds.
#   include() it and call binary_depends(<binary> <variable>), or
#   cmake -DBINARY=<binary> -P packaging/depends.cmake     prints the field.

# binary_depends(<binary> <variable>): sets <variable> to the Depends field, packages sorted.
function(binary_depends binary variable)
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../cmake/tools.cmake)
  vowel_case_filter_require_tool(READELF_EXECUTABLE readelf "Reading the package's dependencies from its binary")
  foreach(table IN ITEMS d V)
    # In the C locale: readelf translates the names of what it prints.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF_EXECUTABLE} -${table}W ${binary}
                    OUTPUT_VARIABLE ${table}
                    RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "readelf -${table}W ${binary} failed: ${error}")
    endif()
  endforeach()

  # Every library that the binary links, by its soname, stands for a package.
  string(REGEX MATCHALL "Shared library: \\[[^]\n]+\\]" needed "${d}")
  set(packages "")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "^Shared library: \\[(.*)\\]$" "\\1" soname "${entry}")
    library_package(${soname} package)
    list(APPEND packages ${package})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)

  # The version needs: a "File: <soname>" line, then one "Name: <node>" line per version node.
  string(REPLACE "\n" ";" lines "${V}")
  set(package "")
  foreach(line IN LISTS lines)
    if(line MATCHES "File: ([^ ]+)")
      library_package(${CMAKE_MATCH_1} package)
    elseif(package AND line MATCHES "Name: (GLIBC|GCC)_([0-9.]+)")
      if(CMAKE_MATCH_2 VERSION_GREATER "${version_of_${package}}")
        set(version_of_${package} ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()

  set(fields "")
  foreach(package IN LISTS packages)
    if(version_of_${package})
      list(APPEND fields "${package} (>= ${version_of_${package}})")
    else()
      list(APPEND fields ${package})
    endif()
  endforeach()
  list(JOIN fields ", " field)
  set(${variable} "${field}" PARENT_SCOPE)
endfunction()

# The Debian package that holds a library, by its soname.
function(library_package soname variable)
  if(soname MATCHES "^(libc|libm|libdl|libpthread|librt)\\.so\\.[0-9]+$" OR soname MATCHES "^ld[-.]")
    set(${variable} libc6 PARENT_SCOPE)
  elseif(soname STREQUAL "libgcc_s.so.1")
    set(${variable} libgcc-s1 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "The binary links ${soname}, and no Debian package is known for it")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT BINARY)
    message(FATAL_ERROR "usage: cmake -DBINARY=<binary> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  binary_depends(${BINARY} field)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${field}")
endif()
