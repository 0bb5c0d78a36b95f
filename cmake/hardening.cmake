# Hardening of the release build, set per target, so that a project embedding this one keeps its
# own flags. Every build gets the strong stack protector and _FORTIFY_SOURCE=2. On Linux: a
# position-independent executable, full RELRO (relro with BIND_NOW) and a stack that cannot be
# executed; -fcf-protection is passed
# where the compiler knows it, but on Debian 12 the linked executable carries no CET marks,
# because the C start-up files have none. On Windows, where the ELF options mean nothing: ASLR
# (a relocatable image, with high-entropy addresses) and DEP.
option(VOWEL_CASE_FILTER_HARDEN "Build with PIE or ASLR, full RELRO or DEP, stack protector and fortify"
       OFF)

if(VOWEL_CASE_FILTER_HARDEN AND NOT WIN32)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  check_cxx_compiler_flag(-fcf-protection VOWEL_CASE_FILTER_HAVE_CF_PROTECTION)
endif()

function(vowel_case_filter_harden target)
  if(NOT VOWEL_CASE_FILTER_HARDEN)
    return()
  endif()
  # -U first: a compiler that already defines another level would warn about redefinition.
  target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
                                           -fstack-protector-strong)
  if(WIN32)
    # mingw-w64 keeps the protector's and fortify's run-time in libssp, which the driver links
    # only when the link, too, is given the flag.
    target_link_options(${target} PRIVATE -fstack-protector-strong LINKER:--dynamicbase
                        LINKER:--high-entropy-va LINKER:--nxcompat)
    return()
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target}
                         PRIVATE $<$<BOOL:${VOWEL_CASE_FILTER_HAVE_CF_PROTECTION}>:-fcf-protection>)
  # A stack that cannot be executed: the MIPS linkers mark it executable unless told.
  target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endfunction()
