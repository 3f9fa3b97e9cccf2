# cfgdb_add_gtest(NAME SOURCES file... [LIBS lib...])
# One GoogleTest program, registered as one ctest test of the same name.
function(cfgdb_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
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

# Every *_test.cpp in the current folder becomes its own test program,
# named after the folder and the file, linked with the module, the host
# foundation, the shared fixture and the image builder. New test files need
# no edit here.
function(cfgdb_add_module_tests prefix)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(SORT sources)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    cfgdb_add_gtest(${prefix}.${stem}
      SOURCES ${source}
      LIBS cfgdb_test_support cfgdb_imagebuilder cfgdb_sim cfgdb_module)
  endforeach()
endfunction()
