# Warning set applied to every target of the project.
function(zelvan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
  if(ZELVAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
