# Hardening of the release build, set per target, so that a project embedding this one keeps its
# own flags. Every build gets the strong stack protector and _FORTIFY_SOURCE=2. On Linux: a
# position-independent executable, full RELRO (relro with BIND_NOW) and a stack that cannot be
# executed; -fcf-protection is passed
# where the compiler knows it, but on Debian 12 the linked executable carries no CET marks,
# because the C start-up files have none. On Windows, where the ELF options mean nothing: ASLR
# (a relocatable image, with high-entropy addresses) and DEP. Each is added only where the
# build's own flags (CXXFLAGS and LDFLAGS, as a packager or dpkg-buildflags gives them) do not
# already set it: theirs stand as given, a _FORTIFY_SOURCE=3 among them.
option(VOWEL_CASE_FILTER_HARDEN "Build with PIE or ASLR, full RELRO or DEP, stack protector and fortify"
       OFF)

if(VOWEL_CASE_FILTER_HARDEN AND NOT WIN32)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  check_cxx_compiler_flag(-fcf-protection VOWEL_CASE_FILTER_HAVE_CF_PROTECTION)
endif()

# vowel_case_filter_unset(<variable> <flags> <pattern>...): <variable> is ON where none of the
# patterns (regular expressions) is in the flags.
function(vowel_case_filter_unset variable flags)
  set(${variable} ON PARENT_SCOPE)
  foreach(pattern IN LISTS ARGN)
    if(" ${flags} " MATCHES "${pattern}")
      set(${variable} OFF PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(vowel_case_filter_harden target)
  if(NOT VOWEL_CASE_FILTER_HARDEN)
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(compiling "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  set(linking "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${type}}")
  vowel_case_filter_unset(fortify "${compiling}" "_FORTIFY_SOURCE")
  vowel_case_filter_unset(protector "${compiling}" " -f(no-)?stack-protector")
  vowel_case_filter_unset(cf_protection "${compiling}" " -f(no-)?cf-protection")
  vowel_case_filter_unset(relro "${linking}" "relro")
  vowel_case_filter_unset(now "${linking}" "[-,]z,now" "-z now" "lazy")
  vowel_case_filter_unset(noexecstack "${linking}" "execstack")
  if(fortify)
    # -U first: a compiler that already defines another level would warn about redefinition.
    target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  if(protector)
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
  endif()
  if(WIN32)
    # mingw-w64 keeps the protector's and fortify's run-time in libssp, which the driver links
    # only when the link, too, is given the flag.
    target_link_options(${target} PRIVATE $<$<BOOL:${protector}>:-fstack-protector-strong>
                        LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
    return()
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(VOWEL_CASE_FILTER_HAVE_CF_PROTECTION AND cf_protection)
    target_compile_options(${target} PRIVATE -fcf-protection)
  endif()
  foreach(option IN ITEMS relro now noexecstack)
    # A stack that cannot be executed: the MIPS linkers mark it executable unless told.
    if(${option})
      target_link_options(${target} PRIVATE LINKER:-z,${option})
    endif()
  endforeach()
endfunction()
