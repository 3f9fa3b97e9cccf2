# cfgdb_add_gtest(NAME SOURCES file... [LIBS lib...])
# One GoogleTest program, registered as one ctest test of the same name.
function(cfgdb_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${CFGDB_WARNINGS})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# so a new test folder needs no edit elsewhere.
function(cfgdb_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
