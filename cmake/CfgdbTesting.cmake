# cfgdb_add_tests(PREFIX [LIBS lib...] [SOURCES file...] [DEFINITIONS def...]
#                 [INCLUDES dir...] [DEPENDS target...] [NAMES stem=name...])
# The one way a test folder registers its tests: every *_test.cpp in the
# current folder becomes its own GoogleTest program and ctest test named
# PREFIX.STEM (tests/sim/pool_test.cpp with PREFIX sim: sim.pool_test),
# linked with LIBS. SOURCES are helpers that the folder's programs share,
# built once into a library of the folder's own; DEFINITIONS and INCLUDES
# apply to every program; DEPENDS names targets (a firmware image, say) that
# must be built first. NAMES gives a program another ctest name than
# PREFIX.STEM, so that a test file moved between folders keeps the name
# scripts and people know it by. A new test file is picked up at the next
# build without an edit here or in the folder.
function(cfgdb_add_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;DEFINITIONS;INCLUDES;DEPENDS;NAMES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(SORT sources)
  if(NOT sources)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} registers tests but holds no *_test.cpp")
  endif()
  set_property(GLOBAL APPEND PROPERTY CFGDB_TEST_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
  set(libs ${ARG_LIBS})
  if(ARG_SOURCES)
    string(REPLACE "." "_" helpers "${prefix}_test_helpers")
    add_library(${helpers} STATIC ${ARG_SOURCES})
    target_link_libraries(${helpers} PUBLIC ${ARG_LIBS} GTest::gtest)
    target_compile_options(${helpers} PRIVATE ${CFGDB_WARNINGS})
    target_compile_definitions(${helpers} PRIVATE ${ARG_DEFINITIONS})
    target_include_directories(${helpers} PRIVATE ${ARG_INCLUDES})
    list(APPEND libs ${helpers})
  endif()
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    set(name ${prefix}.${stem})
    foreach(given ${ARG_NAMES})
      if(given MATCHES "^${stem}=(.+)$")
        set(name ${CMAKE_MATCH_1})
      endif()
    endforeach()
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${libs} GTest::gtest_main)
    target_compile_options(${name} PRIVATE ${CFGDB_WARNINGS})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    if(ARG_DEPENDS)
      add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endforeach()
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

# For a test folder whose programs this build cannot make (the packer's tests
# need the firmware image): says why, and counts the folder as registered.
function(cfgdb_skip_tests why)
  message(STATUS "not built: the tests in ${CMAKE_CURRENT_SOURCE_DIR} (${why})")
  set_property(GLOBAL APPEND PROPERTY CFGDB_TEST_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Stops the configure step when a *_test.cpp under Root lies in a folder
# that registered no tests, so a test file is never silently left unbuilt.
function(cfgdb_check_test_registration root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*_test.cpp)
  get_property(folders GLOBAL PROPERTY CFGDB_TEST_FOLDERS)
  foreach(source ${sources})
    get_filename_component(folder ${source} DIRECTORY)
    if(NOT folder IN_LIST folders)
      message(FATAL_ERROR "${source} is never built: its folder does not call cfgdb_add_tests")
    endif()
  endforeach()
endfunction()
