# The program is built in layers, one library per folder, and a layer sees the
# headers of the layers it links and no others:
#
#   platform <- storage <- results <- engine <- recovery <- cli, app
#   platform <- ui <- app
#
# Sources include headers by folder ("engine/fat_volume.h"). No layer gets the
# source root as an include path; each gets a folder of the build tree holding
# one link, <build>/layers/<name>/<name> -> <source>/<name>, and passes it on
# to the layers above. An include of a higher layer's header therefore fails to
# compile: the compiler cannot find it.

set(SELVANE_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# Makes the include root through which `folder`'s headers are reached.
function(selvane_layer_include_root folder out)
  set(root ${SELVANE_LAYER_ROOT}/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# selvane_layer(<folder> [SOURCES <files>] [LINKS <targets>] [PRIVATE_LINKS <targets>])
# Declares the library selvane_<folder> from every .cpp below <folder> (or
# SOURCES when given), linking the layers below it (LINKS, passed on) and
# libraries only it uses (PRIVATE_LINKS).
function(selvane_layer folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(NOT LAYER_SOURCES)
    file(GLOB_RECURSE LAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  endif()
  selvane_layer_include_root(${folder} root)
  add_library(selvane_${folder} STATIC ${LAYER_SOURCES})
  target_include_directories(selvane_${folder} PUBLIC ${root})
  target_link_libraries(selvane_${folder} PUBLIC ${LAYER_LINKS} PRIVATE ${LAYER_PRIVATE_LINKS})
  if(TARGET selvane_include_rules)
    add_dependencies(selvane_${folder} selvane_include_rules)
  endif()
endfunction()
