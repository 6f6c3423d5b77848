# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build.
#
# The executables are linked at a fixed address (-no-pie): the checks' static
# data holds over a million pointers, which a position-independent executable
# has the loader relocate at every start, about half of what each process of
# the tests (they start thousands) spent before its first line. The objects
# stay position-independent.
if(ZELVAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -no-pie)
endif()
