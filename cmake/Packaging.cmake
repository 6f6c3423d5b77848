# Manual pages and shell completion scripts made at build time from the
# command tree, where `cmake --install` puts everything, and the Debian
# package that CPack builds (cpack -G DEB in the build directory).
include(GNUInstallDirs)

# The pages: one per command, written by a small program linked with the
# command tree, plus the sandbox's own page; installed gzipped.
add_executable(zelvan-manpages src/manpages.cpp)
target_link_libraries(zelvan-manpages PRIVATE zelvan_commands)
zelvan_warnings(zelvan-manpages)

set(ZELVAN_MAN_DIR "${CMAKE_BINARY_DIR}/man")
# SOURCE_DATE_EPOCH, when set, fixes the date for reproducible builds.
string(TIMESTAMP ZELVAN_MAN_DATE "%Y-%m-%d" UTC)
add_custom_command(
  OUTPUT "${ZELVAN_MAN_DIR}/.stamp"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${ZELVAN_MAN_DIR}"
  COMMAND zelvan-manpages "${ZELVAN_MAN_DIR}" "${ZELVAN_MAN_DATE}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_SOURCE_DIR}/src/sandbox/zelvan-sandbox.1" "${ZELVAN_MAN_DIR}/"
  COMMAND sh -c "cd \"$0\" && gzip -9nkf -- *.1" "${ZELVAN_MAN_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${ZELVAN_MAN_DIR}/.stamp"
  DEPENDS zelvan-manpages "${CMAKE_SOURCE_DIR}/src/sandbox/zelvan-sandbox.1"
  COMMENT "Writing the manual pages"
  VERBATIM)

# The completion scripts, as the built program's `completion <shell>` writes
# them (run with a home directory of its own in the build tree, where it may
# create its configuration file).
set(ZELVAN_COMPLETION_DIR "${CMAKE_BINARY_DIR}/completion")
set(completion_files "${ZELVAN_COMPLETION_DIR}/zelvan" "${ZELVAN_COMPLETION_DIR}/_zelvan"
                     "${ZELVAN_COMPLETION_DIR}/zelvan.fish")
set(completion_commands)
foreach(pair "bash:zelvan" "zsh:_zelvan" "fish:zelvan.fish")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 shell)
  list(GET pair 1 file)
  list(APPEND completion_commands
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:zelvan>" "-DSHELL_NAME=${shell}"
            "-DOUTPUT=${ZELVAN_COMPLETION_DIR}/${file}" "-DHOME_DIR=${ZELVAN_COMPLETION_DIR}/home"
            -P "${CMAKE_SOURCE_DIR}/cmake/GenerateCompletion.cmake")
endforeach()
add_custom_command(
  OUTPUT ${completion_files}
  ${completion_commands}
  DEPENDS zelvan "${CMAKE_SOURCE_DIR}/cmake/GenerateCompletion.cmake"
  COMMENT "Writing the shell completion scripts"
  VERBATIM)

add_custom_target(zelvan_docs ALL DEPENDS "${ZELVAN_MAN_DIR}/.stamp" ${completion_files})

install(TARGETS zelvan RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET zelvan-sandbox)
  install(TARGETS zelvan-sandbox RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
install(DIRECTORY "${ZELVAN_MAN_DIR}/" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        FILES_MATCHING PATTERN "*.1.gz")
install(FILES "${ZELVAN_COMPLETION_DIR}/zelvan" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES "${ZELVAN_COMPLETION_DIR}/_zelvan" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
install(FILES "${ZELVAN_COMPLETION_DIR}/zelvan.fish" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

# The Debian package. dpkg-shlibdeps finds what the binaries link; libcurl
# (the OpenSSL flavour: the client reaches OpenSSL through it) and libssl
# are loaded with dlopen and therefore named here.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zelvan")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zelvan developers")
set(CPACK_PACKAGE_CONTACT "Zelvan developers <dev@zelvan.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Zelvan data-governance server")
# The long description, below the summary line; CPack indents it and marks
# the empty line between the paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
    "zelvan keeps a Zelvan server's governance objects (data sources, global
policies, projects, purposes, SDD classifiers and templates) in YAML or JSON
files and pushes them to the server's REST API; lists, renames, deletes and
clones them; makes any authenticated API call; and keeps server profiles in
~/.zelvancfg.yaml.

The package also holds zelvan-sandbox, a local stand-in server for trying
zelvan and checking request files and scripts.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libssl3 is found by dpkg-shlibdeps where zelvan-sandbox (linked with it)
# is built; named here only where it is not, so that it is listed once.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libjq1")
if(NOT TARGET zelvan-sandbox)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libssl3")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
include(CPack)
