# The protections that Debian builds its own packages with, set per target, so that a project
# embedding this one keeps its own flags.
option(VOWEL_CASE_FILTER_HARDEN "Build with stack protector, fortify, CET, PIE and full RELRO" OFF)

if(VOWEL_CASE_FILTER_HARDEN)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  check_cxx_compiler_flag(-fcf-protection VOWEL_CASE_FILTER_HAVE_CF_PROTECTION)
endif()

function(vowel_case_filter_harden target)
  if(NOT VOWEL_CASE_FILTER_HARDEN)
    return()
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # -U first: a compiler that already defines another level would warn about redefinition.
  target_compile_options(
    ${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
                      $<$<BOOL:${VOWEL_CASE_FILTER_HAVE_CF_PROTECTION}>:-fcf-protection>)
  target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
endfunction()
