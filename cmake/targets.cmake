# The Linux targets, one line each. Everything that differs between them is here: the toolchain,
# the presets (cmake -P cmake/presets.cmake writes them), CI, the checks and the packages read it.
# Adding a target is adding its line, writing the presets again, and adding its row to the table
# of targets in HACKING.md, which a check compares with this list, and its cross compiler to the
# install line above that table.
#
# Run as a script, it prints one line per target: its Debian architecture, GNU triple, processor,
# qemu-user program (- for the machine that builds), machine, static link and RPM, as below:
#   cmake -P cmake/targets.cmake
#
# vowel_case_filter_target(<Debian architecture> <GNU triple> <processor> <qemu-user program>
#                          <machine> <static link> <RPM>
#                          <what `file` says of a binary, as a regular expression>)
# The processor is the CMAKE_SYSTEM_PROCESSOR that the toolchain file sets. The machine names the
# target to users of any Linux, as `uname -m` does (with the byte order
# where uname leaves it out): in the static tarball's name and as the RPM's architecture. amd64,
# the machine that builds, has no emulator. The static link is static-pie where the cross
# compiler's C library has the start-up file for it (rcrt1.o), and static elsewhere. RPM is rpm
# for the machines that Fedora builds for, and - for the others.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(vowel_case_filter_target arch triple processor qemu machine static_link rpm file_pattern)
  set_property(GLOBAL APPEND PROPERTY VOWEL_CASE_FILTER_TARGETS ${arch})
  foreach(fact IN ITEMS triple processor qemu machine static_link rpm file_pattern)
    set_property(GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGET_${arch}_${fact} "${${fact}}")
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

# vowel_case_filter_cross_compilers(<C variable> <C++ variable> <Debian architecture>): the target's
# cross compilers, g++-<triple>'s; where they are missing, stops, naming the package.
function(vowel_case_filter_cross_compilers c_variable cxx_variable arch)
  vowel_case_filter_target_fact(triple ${arch} triple)
  foreach(compiler IN ITEMS gcc g++)
    find_program(found_${compiler} ${triple}-${compiler} NO_CACHE)
    if(NOT found_${compiler})
      message(FATAL_ERROR "${triple}-${compiler} not found; install the cross compiler with: "
                          "apt-get install g++-${triple}")
    endif()
  endforeach()
  set(${c_variable} ${found_gcc} PARENT_SCOPE)
  set(${cxx_variable} ${found_g++} PARENT_SCOPE)
endfunction()

get_property(listed GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS SET)
if(NOT listed)
  # cmake-format: off
  vowel_case_filter_target(amd64    x86_64-linux-gnu        x86_64  ""                   x86_64   static-pie rpm "x86-64")
  vowel_case_filter_target(arm64    aarch64-linux-gnu       aarch64 qemu-aarch64-static  aarch64  static-pie rpm "ARM aarch64")
  vowel_case_filter_target(armel    arm-linux-gnueabi       arm     qemu-arm-static      armv5tel static     -   "ARM, EABI5.*interpreter /lib/ld-linux\\.so\\.3")
  vowel_case_filter_target(armhf    arm-linux-gnueabihf     arm     qemu-arm-static      armv7l   static     -   "ARM, EABI5.*interpreter /lib/ld-linux-armhf\\.so\\.3")
  vowel_case_filter_target(i386     i686-linux-gnu          i686    qemu-i386-static     i686     static-pie -   "32-bit LSB.*Intel 80386")
  vowel_case_filter_target(mips64el mips64el-linux-gnuabi64 mips64  qemu-mips64el-static mips64el static     -   "64-bit LSB.*MIPS")
  vowel_case_filter_target(mipsel   mipsel-linux-gnu        mips    qemu-mipsel-static   mipsel   static     -   "32-bit LSB.*MIPS")
  vowel_case_filter_target(ppc64el  powerpc64le-linux-gnu   ppc64le qemu-ppc64le-static  ppc64le  static     rpm "64-bit LSB.*PowerPC")
  vowel_case_filter_target(s390x    s390x-linux-gnu         s390x   qemu-s390x-static    s390x    static     rpm "64-bit MSB.*IBM S/390")
  vowel_case_filter_target(riscv64  riscv64-linux-gnu       riscv64 qemu-riscv64-static  riscv64  static     -   "64-bit LSB.*RISC-V")
  # cmake-format: on
endif()

# The Windows target, the one other: the GNU triple of its cross compiler, mingw-w64's, and the
# suffix of its zip's name, vowel_case_filter-<version>-<suffix>.zip.
set(VOWEL_CASE_FILTER_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(VOWEL_CASE_FILTER_WINDOWS_ZIP_SUFFIX win64)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  foreach(arch IN LISTS targets)
    set(line ${arch})
    foreach(fact IN ITEMS triple processor qemu machine static_link rpm)
      vowel_case_filter_target_fact(value ${arch} ${fact})
      if(NOT value)
        set(value -)
      endif()
      string(APPEND line " ${value}")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
  endforeach()
endif()
