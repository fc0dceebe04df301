# vp_subsystem(<target> [EXCLUDE <files...>] DEPS <libs...> [PRIVATE_DEPS <libs...>]): a static
# library of every .cpp in the calling folder but those excluded (which another library of the
# folder builds). PRIVATE_DEPS are used by its sources only, never by its headers, so that its
# dependants neither see nor include them. Includes name their folder ("core/Helper.h"), from
# src/ wherever the project is that builds the library (the fuzz targets build some again).
function(vp_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NOT sources)
    # An interface-only subsystem still needs a target for its dependants.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()
