# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build.
#
# Start-up is most of what an instrumented process of the tests costs (they
# start thousands), and it grows with the checks' static data:
# - the data of every check is its own section, so that the linker drops the
#   data of the inline functions' copies it drops (without, each object keeps
#   the data of every template it instantiated: tens of megabytes, scanned by
#   the leak checker at every exit);
# - the executables are linked at a fixed address (-no-pie): that data holds
#   over a million pointers, which a position-independent executable has the
#   loader relocate at every start. The objects stay position-independent.
if(ZELVAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -ffunction-sections -fdata-sections)
  add_link_options(-fsanitize=address,undefined -no-pie -Wl,--gc-sections)
endif()
