# The targets, one line each. Everything that differs between them is here: the toolchain,
# the presets (cmake -P cmake/presets.cmake writes them), CI, the checks and the packages read it.
# Adding a target is adding its line, writing the presets again, and adding its cross compiler,
# g++-<triple>, to the install line of the developers' page. Each fact of a line is found so:
#   - the Debian architecture, as dpkg names it: one of Debian 12's, or riscv64, which Debian 13
#     has;
#   - the GNU triple: that of Debian's cross compiler for it, the package g++-<triple>
#     (dpkg-architecture -a<architecture> -qDEB_HOST_GNU_TYPE gives it, but i686 for i386);
#   - the qemu-user program: qemu-<machine as qemu names it>-static, of qemu-user-static;
#   - the machine and the RPM: below;
#   - the ELF header: what cmake -DELF=<binary> -P cmake/targets.cmake prints of a program that
#     the target's compiler built, as a regular expression.
#
# Run as a script, it prints the Linux targets as a table for other tools: a first line that names
# the facts (arch triple qemu machine rpm), then a line per target, - for a fact that it has not;
# or the GNU triple of the Windows target, or its zip's suffix; or, given a binary, what its ELF
# header says, as a target's last fact must match it. tests/tools.sh reads the table by the
# facts' names.
#   cmake -P cmake/targets.cmake
#   cmake -DWINDOWS=triple|zip_suffix -P cmake/targets.cmake
#   cmake -DELF=<binary> -P cmake/targets.cmake
#
# vowel_case_filter_target(<Debian architecture> <GNU triple> <qemu-user program> <machine> <RPM>
#                          <ELF header, as a regular expression>)
# The machine names the target to users of any Linux, as `uname -m` does (with the byte order
# where uname leaves it out): in the static tarball's name and as the RPM's architecture. amd64,
# the machine that builds, has no emulator. RPM is rpm for the machines that Fedora builds for,
# and - for the others. The ELF header is what vowel_case_filter_elf_header() reads of its
# binaries, which cpack compares with the RPM's architecture.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(VOWEL_CASE_FILTER_TARGET_FACTS triple qemu machine rpm elf_header)
function(vowel_case_filter_target arch)
  set_property(GLOBAL APPEND PROPERTY VOWEL_CASE_FILTER_TARGETS ${arch})
  foreach(fact value IN ZIP_LISTS VOWEL_CASE_FILTER_TARGET_FACTS ARGN)
    set_property(GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGET_${arch}_${fact} "${value}")
  endforeach()
endfunction()

# vowel_case_filter_target_fact(<variable> <Debian architecture> <fact>)
function(vowel_case_filter_target_fact variable arch fact)
  get_property(known GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  list(FIND known "${arch}" index)
  if(index EQUAL -1)
    list(JOIN known ", " known)
    message(FATAL_ERROR "'${arch}' is not a target of this project; the targets are: ${known}")
  endif()
  get_property(value GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGET_${arch}_${fact})
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_target_listed(<variable> <Debian architecture>): whether the list has it.
function(vowel_case_filter_target_listed variable arch)
  get_property(known GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  list(FIND known "${arch}" index)
  if(index EQUAL -1)
    set(${variable} OFF PARENT_SCOPE)
  else()
    set(${variable} ON PARENT_SCOPE)
  endif()
endfunction()

# vowel_case_filter_cross_targets(<variable>): the targets that are cross-built, each with its
# presets linux-<architecture>: all but the machine that builds, which has no emulator.
function(vowel_case_filter_cross_targets variable)
  get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  set(cross "")
  foreach(arch IN LISTS targets)
    vowel_case_filter_target_fact(qemu ${arch} qemu)
    if(qemu)
      list(APPEND cross ${arch})
    endif()
  endforeach()
  set(${variable} ${cross} PARENT_SCOPE)
endfunction()

# vowel_case_filter_elf_header(<variable> <binary>): "<class> <byte order> <machine>, <flags>" of an
# ELF binary, as readelf -h gives them in the C locale (ELF32 little ARM, 0x5000400, Version5
# EABI, hard-float ABI), to be matched with a target's fact. Read as fields, never as prose that a
# locale translates or a new release rewords.
function(vowel_case_filter_elf_header variable binary)
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tools.cmake)
  vowel_case_filter_require_tool(readelf readelf "Reading the ELF header of ${binary}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${readelf} -hW ${binary}
                  OUTPUT_VARIABLE lines RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "readelf -h ${binary} failed: ${error}")
  endif()
  set(header "")
  foreach(field IN ITEMS Class Data Machine Flags)
    if(NOT lines MATCHES "\n +${field}: +([^\n]*)")
      message(FATAL_ERROR "readelf -h ${binary} gives no ${field}")
    endif()
    set(value ${CMAKE_MATCH_1})
    if(field STREQUAL "Data")
      string(REGEX REPLACE ".*(little|big) endian.*" "\\1" value "${value}")
    endif()
    if(field STREQUAL "Flags")
      string(APPEND header ",")
    endif()
    string(APPEND header " ${value}")
  endforeach()
  string(STRIP "${header}" header)
  set(${variable} "${header}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_compilers(<C variable> <C++ variable> <prefix> [<suffix>]): the compilers
# <prefix>-gcc<suffix> and <prefix>-g++<suffix>; where one is missing, stops, naming the package
# that installs them.
function(vowel_case_filter_compilers c_variable cxx_variable prefix)
  set(suffix "${ARGN}")
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tools.cmake)
  foreach(compiler IN ITEMS gcc g++)
    vowel_case_filter_require_tool(found_${compiler} ${prefix}-${compiler}${suffix} "A build for ${prefix}"
                                   PACKAGE_OF ${prefix}-g++${suffix})
  endforeach()
  set(${c_variable} ${found_gcc} PARENT_SCOPE)
  set(${cxx_variable} ${found_g++} PARENT_SCOPE)
endfunction()

# vowel_case_filter_cross_compilers(<C variable> <C++ variable> <Debian architecture>): the target's
# cross compilers, g++-<triple>'s.
function(vowel_case_filter_cross_compilers c_variable cxx_variable arch)
  vowel_case_filter_target_fact(triple ${arch} triple)
  vowel_case_filter_compilers(c cxx ${triple})
  set(${c_variable} ${c} PARENT_SCOPE)
  set(${cxx_variable} ${cxx} PARENT_SCOPE)
endfunction()

get_property(listed GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS SET)
if(NOT listed)
  # cmake-format: off
  vowel_case_filter_target(amd64    x86_64-linux-gnu        ""                   x86_64   rpm "^ELF64 little Advanced Micro Devices X86-64,")
  vowel_case_filter_target(arm64    aarch64-linux-gnu       qemu-aarch64-static  aarch64  rpm "^ELF64 little AArch64,")
  vowel_case_filter_target(armel    arm-linux-gnueabi       qemu-arm-static      armv5tel -   "^ELF32 little ARM,.* soft-float ABI")
  vowel_case_filter_target(armhf    arm-linux-gnueabihf     qemu-arm-static      armv7l   -   "^ELF32 little ARM,.* hard-float ABI")
  vowel_case_filter_target(i386     i686-linux-gnu          qemu-i386-static     i686     -   "^ELF32 little Intel 80386,")
  vowel_case_filter_target(mips64el mips64el-linux-gnuabi64 qemu-mips64el-static mips64el -   "^ELF64 little MIPS R3000,")
  vowel_case_filter_target(mipsel   mipsel-linux-gnu        qemu-mipsel-static   mipsel   -   "^ELF32 little MIPS R3000,")
  vowel_case_filter_target(ppc64el  powerpc64le-linux-gnu   qemu-ppc64le-static  ppc64le  rpm "^ELF64 little PowerPC64,")
  vowel_case_filter_target(s390x    s390x-linux-gnu         qemu-s390x-static    s390x    rpm "^ELF64 big IBM S/390,")
  vowel_case_filter_target(riscv64  riscv64-linux-gnu       qemu-riscv64-static  riscv64  -   "^ELF64 little RISC-V,")
  # cmake-format: on
endif()

# The Windows target, the one other: the GNU triple of its cross compiler, mingw-w64's, and the
# suffix of its zip's name, vowel_case_filter-<version>-<suffix>.zip.
set(VOWEL_CASE_FILTER_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(VOWEL_CASE_FILTER_WINDOWS_ZIP_SUFFIX win64)

# vowel_case_filter_windows_compilers(<C variable> <C++ variable>): mingw-w64's compilers, of the
# posix thread model.
function(vowel_case_filter_windows_compilers c_variable cxx_variable)
  vowel_case_filter_compilers(c cxx ${VOWEL_CASE_FILTER_WINDOWS_TRIPLE} -posix)
  set(${c_variable} ${c} PARENT_SCOPE)
  set(${cxx_variable} ${cxx} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND ELF)
  vowel_case_filter_elf_header(header ${ELF})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${header}")
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND WINDOWS STREQUAL "triple")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOWEL_CASE_FILTER_WINDOWS_TRIPLE}")
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND WINDOWS STREQUAL "zip_suffix")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOWEL_CASE_FILTER_WINDOWS_ZIP_SUFFIX}")
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(lines "arch triple qemu machine rpm")
  get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  foreach(arch IN LISTS targets)
    set(line ${arch})
    foreach(fact IN ITEMS triple qemu machine rpm)
      vowel_case_filter_target_fact(value ${arch} ${fact})
      if(NOT value)
        set(value -)
      endif()
      string(APPEND line " ${value}")
    endforeach()
    string(APPEND lines "\n${line}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${lines}")
endif()
