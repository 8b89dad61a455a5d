# The include roots that let the compiler keep the layers apart. A library's
# headers are reached only through its own root, build/include/<folder>/,
# which holds its folder under its own name (build/include/decoder/decoder ->
# decoder/), so `#include "decoder/log_reader.h"` keeps its path while a
# library that does not link quorvex_decoder, directly or through a public
# link, finds no decoder header at all. No library exports the source tree.
#
# quorvex_include_root(TARGET FOLDER): TARGET's headers are the files of
# FOLDER (a path from the source tree, "decoder" or "window/form"); its root
# is public for a library and private for a program. A folder whose
# subfolders hold rooms of their own (window/) lends its root only the files
# directly in it, each its own link, so no room is reached through it; any
# other folder is linked whole. tools/include_graph.py reads these lines to
# know the folder of each library.
function(quorvex_include_root target folder)
  string(REPLACE "/" "." name ${folder})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})

  file(GLOB entries LIST_DIRECTORIES true ${source}/*)
  set(rooms FALSE)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE nested ${entry}/*.h ${entry}/*.cpp)
      if(nested)
        set(rooms TRUE)
      endif()
    endif()
  endforeach()

  if(NOT rooms)
    if(IS_DIRECTORY ${link} AND NOT IS_SYMLINK ${link})
      file(GLOB stale ${link}/*)
      if(stale)
        file(REMOVE ${stale})
      endif()
      file(REMOVE_RECURSE ${link})
    endif()
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  else()
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
    file(MAKE_DIRECTORY ${link})
    # Each of the folder's own headers; a header added later links itself
    # at the next build, which configures again.
    file(GLOB stale ${link}/*)
    if(stale)
      file(REMOVE ${stale})
    endif()
    file(GLOB headers CONFIGURE_DEPENDS ${source}/*.h)
    foreach(header ${headers})
      get_filename_component(file_name ${header} NAME)
      file(CREATE_LINK ${header} ${link}/${file_name} SYMBOLIC)
    endforeach()
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
