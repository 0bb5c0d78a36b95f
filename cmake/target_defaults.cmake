# The C++ settings that every target of this project shares: C++20 without compiler extensions,
# and the warnings. Warnings become errors through CMAKE_COMPILE_WARNING_AS_ERROR in the presets.
function(vowel_case_filter_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
