# rimshade_library(NAME SOURCES_GLOBS... LINK libs...)
# A static library from the .cpp files the globs find. Globbing keeps each folder's
# CMakeLists stable while files are added; CONFIGURE_DEPENDS picks up new files on rebuild.
function(rimshade_library name)
  cmake_parse_arguments(ARG "" "" "GLOBS;LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_GLOBS})
  if(NOT sources)
    # Nothing here yet: an interface target lets dependants link to it already.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# rimshade_gtest(NAME SOURCES... LINK libs... [LABELS ...] [ENVIRONMENT VAR=value] [FILTER gtest-filter]
# [RUN_SERIAL] [CASES_APART]): one GoogleTest executable, its tests (those FILTER lets through, if given) discovered
# by CTest, each run in a process of its own; and NAME.whole, all of them in one process, twice over,
# so that a case which leaves something behind for the cases after it (a connection to a global
# object, a server, a setting) fails too. Not for the engine's long separations, where it would
# double the test command's time, nor with CASES_APART: a program whose cases are known to fail in
# one process, which its CMakeLists says why.
function(rimshade_gtest name)
  cmake_parse_arguments(ARG "RUN_SERIAL;CASES_APART" "ENVIRONMENT;FILTER" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RIMSHADE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RIMSHADE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Test discovery passes the properties through three rounds of list expansion; without this
  # escaping "unit sanitize" would reach CTest as the label "unit" and a stray property "sanitize".
  string(REPLACE ";" "\\\\\\\\\\\\\\\\;" labels "${ARG_LABELS}")
  # RUN_SERIAL: tests that play or capture in real time, which a busy machine would make drop frames.
  set(serial FALSE)
  if(ARG_RUN_SERIAL)
    set(serial TRUE)
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 ${filter}
    PROPERTIES LABELS "${labels}" RUN_SERIAL ${serial} ENVIRONMENT "${ARG_ENVIRONMENT}")
  if(NOT "engine" IN_LIST ARG_LABELS AND NOT ARG_CASES_APART)
    set(whole_filter "*")
    if(ARG_FILTER)
      set(whole_filter "${ARG_FILTER}")
    endif()
    # The sanitizer build runs the cases one by one only: whole, they would take it past its time.
    set(whole_labels ${ARG_LABELS})
    list(REMOVE_ITEM whole_labels sanitize)
    add_test(NAME ${name}.whole COMMAND ${name} --gtest_repeat=2 "--gtest_filter=${whole_filter}")
    set_tests_properties(${name}.whole PROPERTIES
      LABELS "${whole_labels}" RUN_SERIAL ${serial} ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 900)
  endif()
endfunction()

# rimshade_add_area_folders(): adds every subfolder of the current folder that has a CMakeLists.txt,
# in name order, so each area (tests/<area>, bench/<area>) adds itself without an edit here.
function(rimshade_add_area_folders)
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT areas)
  foreach(area IN LISTS areas)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
