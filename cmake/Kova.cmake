# Build helpers shared by every folder.

# Adds each direct subfolder that has a CMakeLists.txt, in name order, so areas
# can be added without editing their parent.
function(kova_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kova_add_layer(<target> <folder> [LINKS ...]): one static library of every
# source under <folder> (new sources are found without a list), whose only
# include root is <folder>: a header of a layer it does not link is not found.
function(kova_add_layer name folder)
  cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.ui ${dir}/*.qrc)
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC ${L_LINKS})
endfunction()

include(GoogleTest)

# kova_add_test(<name> SOURCES ... [LIBS ...] [GUI] [PLAIN] [XSERVER] [SHARDS <n>] [SECONDS <s>])
#   GUI:     the test main creates a QApplication (offscreen platform).
#   PLAIN:   no Qt at all (gtest's own main); for the engine.
#   default: the test main creates a QCoreApplication.
#   XSERVER, SHARDS, SECONDS: as kova_register_test registers the program.
function(kova_add_test name)
  cmake_parse_arguments(T "GUI;PLAIN;XSERVER" "SHARDS;SECONDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_PLAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  elseif(T_GUI)
    target_link_libraries(${name} PRIVATE ${T_LIBS} kova_test_support kova_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} kova_test_support kova_test_main_core)
  endif()
  set(registration "")
  if(T_XSERVER)
    list(APPEND registration XSERVER)
  endif()
  if(T_SHARDS)
    list(APPEND registration SHARDS ${T_SHARDS})
  endif()
  if(T_SECONDS)
    list(APPEND registration SECONDS ${T_SECONDS})
  endif()
  kova_register_test(${name} ${registration})
endfunction()

# kova_register_test(<program> [XSERVER] [SHARDS <n>] [SECONDS <s>]): the
# ctest entries of a gtest program.
#   XSERVER: the tests start their own Xvfb. At most two such entries run at
#            once (the resource `xserver`, tests/xservers.json).
#   SHARDS:  the program runs whole in <n> parts (gtest's shards), so that
#            no whole run sets the suite's length.
#   SECONDS: how long the whole program runs on a quiet machine (default 10):
#            ctest starts the longest entries first, so the run does not end
#            waiting on one long program, nor the X servers on a queue.
#
# Each program runs whole, one process for all its tests (the ctest entry
# <program>.whole, or <program>.whole.<i> for shard i; label `whole`): a test
# can pass alone and fail after others ran in the same process (thread pools,
# the application object, a fork of a process that already runs threads).
# Each test is also an entry of its own (label `single`), for running one
# test alone; scripts/test leaves those out, so every test runs once. A
# single entry bears the test's name as gtest prints it (Suite.Test, or
# Inst/Suite.Test/<index or generated name>), so that a name from a whole
# run's output finds the entry that runs that test: NO_PRETTY_VALUES, since
# CMake otherwise names a value-parameterised test by its printed value. (A
# typed test would still be named apart from gtest, Suite.Test<0>, pretty
# or not; tests/scripts/SingleEntryNamesTest.sh holds every name to gtest's.)
function(kova_register_test program)
  cmake_parse_arguments(T "XSERVER" "SHARDS;SECONDS" "" ${ARGN})
  set(xserver "")
  if(T_XSERVER)
    set(xserver RESOURCE_GROUPS xserver:1)
  endif()
  if(NOT T_SECONDS)
    set(T_SECONDS 10)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    # Every test, whatever GTEST_FILTER the shell that runs ctest holds: the
    # list is kept until the program is built again.
    TEST_FILTER "*"
    # One value per property: a ";" list would be split into separate properties.
    # A test that forgets its own root must never reach the real instrument paths.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "KOVA3_ROOT=set:/nonexistent-test-root"
               TIMEOUT 300
               LABELS single
               ${xserver}
    DISCOVERY_TIMEOUT 60)
  math(EXPR cost "${T_SECONDS} / ${T_SHARDS}")
  if(T_SHARDS EQUAL 1)
    kova_add_whole_run(${program} ${program}.whole ${cost} "${xserver}")
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      kova_add_whole_run(${program} ${program}.whole.${index} ${cost} "${xserver}"
        GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endforeach()
  endif()
endfunction()

# kova_add_whole_run(<program> <entry> <cost> <resources> [NAME=value ...]):
# one ctest entry that runs the test program whole, with the offscreen
# platform and the variables given.
function(kova_add_whole_run program entry cost resources)
  add_test(NAME ${entry} COMMAND ${program})
  set(environment QT_QPA_PLATFORM=offscreen ${ARGN})
  set_tests_properties(${entry} PROPERTIES
    ENVIRONMENT "${environment}"
    ENVIRONMENT_MODIFICATION "KOVA3_ROOT=set:/nonexistent-test-root"
    TIMEOUT 900
    LABELS whole
    COST ${cost}
    ${resources})
endfunction()
