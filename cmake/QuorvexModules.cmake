# The program's modules: the code that needs a large library (libcurl for
# push, libpq for archives on a PostgreSQL server), built as loadable modules
# that quorvex-cli loads with dlopen only in the commands that use them, so
# that every other command starts without linking those libraries (see
# base/program_parts.h). In the build tree they lie beside the programs; they
# are installed in a private folder of the library directory, in the "cli"
# component, so that dpkg-shlibdeps finds the package's libraries from them.
set(QUORVEX_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/quorvex)
set(QUORVEX_MODULE_FULL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/quorvex)

# quorvex_add_module(TARGET FILE_NAME SOURCES ... LIBS ...): the module
# FILE_NAME.so made of SOURCES and the static libraries LIBS, which must be
# built as position-independent code. Only the entry marked with default
# visibility is exported; what the static libraries define stays inside.
function(quorvex_add_module target file_name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${file_name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Every symbol resolved at link time; the libraries a static library names
  # but the module does not use (SQLite beside libpq) not needed at run time.
  target_link_options(${target} PRIVATE
    -Wl,--exclude-libs,ALL -Wl,-z,defs -Wl,--as-needed)
endfunction()

# The compile definitions that tell a loader where its module is: its file
# name (MACRO) and the folder it is installed in.
function(quorvex_use_module loader module macro)
  target_compile_definitions(${loader} PRIVATE
    ${macro}="$<TARGET_FILE_NAME:${module}>"
    QUORVEX_MODULE_INSTALL_DIR="${QUORVEX_MODULE_FULL_DIR}")
endfunction()
