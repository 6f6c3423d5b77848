# Warning set applied to every target of the project.
function(zelvan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # -Wrestrict: GCC 12 at -O3 reports false overlaps inside libstdc++'s own
    # std::string concatenation (GCC bug 105651); nothing of ours is involved.
    target_compile_options(${target} PRIVATE -Wshadow=local -Wno-restrict)
  endif()
  if(ZELVAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
