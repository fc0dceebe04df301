# The project builds as a subproject of another (add_subdirectory): a project of its own in
# WORK_DIR takes SOURCE_DIR in, is configured with Ninja, and builds every resource file the
# project packs, which names files by the project's own folders.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<empty folder> -P subproject.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(Outer LANGUAGES C CXX)
add_subdirectory(\"${SOURCE_DIR}\" vestaplot)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR} -B ${WORK_DIR}/build -G Ninja
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "The project does not configure as a subproject")
endif()
execute_process(COMMAND ninja -C ${WORK_DIR}/build -t targets all OUTPUT_VARIABLE targets
                RESULT_VARIABLE listed)
string(REGEX MATCHALL "[^\n:]*/\\.rcc/qrc_[^\n:]*\\.cpp: CUSTOM_COMMAND" resources "${targets}")
list(TRANSFORM resources REPLACE ": CUSTOM_COMMAND$" "")
list(FILTER resources EXCLUDE REGEX "^/")
if(NOT listed EQUAL 0 OR NOT resources)
  message(FATAL_ERROR "No resource files found in the subproject's build")
endif()
execute_process(COMMAND ninja -C ${WORK_DIR}/build ${resources} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "The resource files do not build in a subproject")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
