# The folders of src/ in the order in which they may depend on each other: a folder uses
# only folders before it. The engine (plain C++20, no Qt) comes first, then the Qt layers.
# The programs sit on top of all of them and never use each other. scripts/check-layers
# reads these three lists too.
set(ZENLA_ENGINE_LAYERS common data download network services)
set(ZENLA_QT_LAYERS qtsys skin web hosting ui app)
set(ZENLA_PROGRAMS vantor tessik)

# The layer of the folder that defines a target: "x" for src/x/... and for its tests in
# tests/x/...; empty for the other folders (test support, end-to-end tests, benchmarks).
function(zenla_layer_of_dir dir out)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${dir})
  set(layer "")
  if(relative MATCHES "^(src|tests)/([^/]+)")
    set(top ${CMAKE_MATCH_1})
    set(folder ${CMAKE_MATCH_2})
    if(folder IN_LIST ZENLA_ENGINE_LAYERS OR folder IN_LIST ZENLA_QT_LAYERS OR folder IN_LIST ZENLA_PROGRAMS)
      set(layer ${folder})
    elseif(top STREQUAL "src")
      message(FATAL_ERROR "src/${folder} is not in the layer order: add it to the lists in cmake/ZenlaTarget.cmake")
    endif()
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# Where a layer stands in the order; every program stands above all layers.
function(zenla_layer_rank layer out)
  set(order ${ZENLA_ENGINE_LAYERS} ${ZENLA_QT_LAYERS})
  list(FIND order ${layer} rank)
  if(rank EQUAL -1)
    list(LENGTH order rank)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Compiler settings shared by every target of the project's own code. The target is
# recorded with its layer so that zenla_check_layer_links can check what it links.
function(zenla_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 at -O3 reports -Wrestrict inside its own inlined std::string code for
  # "text" + std::string, a false alarm that would stop a release build with -Werror.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(ZENLA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  zenla_layer_of_dir(${CMAKE_CURRENT_SOURCE_DIR} layer)
  if(layer)
    set_property(TARGET ${target} PROPERTY ZENLA_LAYER ${layer})
    set_property(GLOBAL APPEND PROPERTY ZENLA_LAYERED_TARGETS ${target})
  endif()
endfunction()

# Refuses the configuration when a target links a target of a layer above its own, or of
# another program. Called once every target is defined (links may be added after a target
# is created, from another folder).
function(zenla_check_layer_links)
  get_property(targets GLOBAL PROPERTY ZENLA_LAYERED_TARGETS)
  set(errors "")
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} ZENLA_LAYER)
    zenla_layer_rank(${layer} rank)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      if(NOT link OR NOT TARGET ${link})
        continue()
      endif()
      get_target_property(link_layer ${link} ZENLA_LAYER)
      if(NOT link_layer OR link_layer STREQUAL layer)
        continue()
      endif()
      zenla_layer_rank(${link_layer} link_rank)
      if(NOT link_rank LESS rank)
        string(APPEND errors "\n  ${target} (${layer}) links ${link} (${link_layer})")
      endif()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Links that point up the layer order (cmake/ZenlaTarget.cmake):${errors}")
  endif()
endfunction()
