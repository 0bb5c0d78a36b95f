# Static analysis as part of the build: a preset that sets CMAKE_CXX_CLANG_TIDY has clang-tidy
# analyse every source as it is compiled, and its findings fail the build (.clang-tidy). For a
# cross build with g++, clang-tidy is given the cross compiler's target and C++ headers, which
# clang does not find by itself.
# Without clang-tidy every compile would fail; configuring stops instead, naming the package.
if(CMAKE_CXX_CLANG_TIDY)
  list(GET CMAKE_CXX_CLANG_TIDY 0 clang_tidy)
  include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)
  vowel_case_filter_require_tool(clang_tidy_path ${clang_tidy} "Static analysis" PACKAGE_OF clang-tidy)
endif()
if(CMAKE_CXX_CLANG_TIDY AND CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(gcc_dir ${libgcc} DIRECTORY)
  list(APPEND CMAKE_CXX_CLANG_TIDY --extra-arg=--target=${triple}
       --extra-arg=-isystem${gcc_dir}/include/c++ --extra-arg=-isystem${gcc_dir}/include/c++/${triple})
endif()
