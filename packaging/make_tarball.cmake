# Packs the static tarball, at build time (see tarball.cmake):
#   cmake -DOUTPUT=<tarball> -DBINARY=<program> -DLINK=static|static-pie -DSTRIP=<strip>
#         -DREADELF=<readelf> -DFILES=<file|...> -DGLIBC_LICENSE=<LGPL-2.1> -DSOURCE_DIR=<source>
#         -P make_tarball.cmake
# The program must be what LINK says: no dynamic loader and no shared library, and, for
# static-pie, position-independent. The archive is the same bytes from any clean build of one
# commit: names sorted, owner 0, fixed modes, every time SOURCE_DATE_EPOCH (or the commit's), and
# gzip without a name or time.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
vowel_case_filter_epoch(epoch ${SOURCE_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
# readelf's report is read below, in the C locale: its field names are translated.
set(ENV{LC_ALL} C)

execute_process(COMMAND ${READELF} -lhdW ${BINARY} OUTPUT_VARIABLE elf RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} cannot read ${BINARY}")
endif()
if(elf MATCHES "INTERP|\\(NEEDED\\)")
  message(FATAL_ERROR "${BINARY} is linked dynamically, though the target's static link is "
                      "-${LINK}: the flag is missing from its link line, or a later -pie or "
                      "-no-pie there overrides it")
endif()
if(LINK STREQUAL "static-pie" AND NOT elf MATCHES "Type: +DYN")
  message(FATAL_ERROR "${BINARY} is no position-independent executable, though the target's "
                      "static link is -static-pie")
endif()

get_filename_component(name ${OUTPUT} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top ${name})
set(stage ${OUTPUT}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${top})
vowel_case_filter_run(${STRIP} --strip-all -o ${stage}/${top}/vowel_case_filter ${BINARY})
string(REPLACE "|" ";" FILES "${FILES}")
file(COPY ${FILES} DESTINATION ${stage}/${top})
file(COPY_FILE ${GLIBC_LICENSE} ${stage}/${top}/COPYING.LIB)
vowel_case_filter_run(chmod -R u=rwX,go=rX ${stage}/${top})
vowel_case_filter_run(chmod 0755 ${stage}/${top}/vowel_case_filter)
vowel_case_filter_run(tar --create --file=${OUTPUT}.tar --directory=${stage} --sort=name --format=gnu
                      --owner=0 --group=0 --numeric-owner --mtime=@${epoch} ${top})
execute_process(COMMAND gzip -9 -n -c ${OUTPUT}.tar OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}.tar")
endif()
file(REMOVE_RECURSE ${stage} ${OUTPUT}.tar)
