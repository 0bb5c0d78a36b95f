# The C++ settings that every target of this project shares: C++20 without compiler extensions,
# the warnings, and a link that records only the libraries used. Warnings become errors through
# CMAKE_COMPILE_WARNING_AS_ERROR in the presets.
function(vowel_case_filter_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # Only the libraries that the program uses, so that a package depends on no library it does not
  # load.
  if(NOT WIN32)
    target_link_options(${target} PRIVATE LINKER:--as-needed)
  endif()
endfunction()
