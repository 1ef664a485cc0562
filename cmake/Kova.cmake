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

# kova_add_test(<name> SOURCES ... [LIBS ...] [GUI] [PLAIN] [XSERVER] [SHARDS <n>])
#   GUI:     the test main creates a QApplication (offscreen platform).
#   PLAIN:   no Qt at all (gtest's own main); for the engine.
#   XSERVER: the tests start their own Xvfb. Such programs take turns in
#            two chains (a program's tests all in one), so that at most two
#            servers run at once: the chains are the suite's longest path.
#   SHARDS:  the program runs whole in <n> parts (gtest's shards), so that
#            each whole run stays short without a program built per part.
#   default: the test main creates a QCoreApplication.
function(kova_add_test name)
  cmake_parse_arguments(T "GUI;PLAIN;XSERVER" "SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_PLAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  elseif(T_GUI)
    target_link_libraries(${name} PRIVATE ${T_LIBS} kova_test_support kova_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} kova_test_support kova_test_main_core)
  endif()
  # ctest starts the costliest tests first. The tests that take the X server
  # run in their two chains, together as long as the rest of the suite: they
  # start at once, beside the rest, or a small machine ends the run waiting
  # on them alone. A whole program comes next, before its single tests.
  set(lock "")
  set(cost 1)
  set(whole_cost 100)
  if(T_XSERVER)
    get_property(servers GLOBAL PROPERTY KOVA_XSERVER_PROGRAMS)
    if(NOT servers)
      set(servers 0)
    endif()
    math(EXPR chain "${servers} % 2")
    math(EXPR servers "${servers} + 1")
    set_property(GLOBAL PROPERTY KOVA_XSERVER_PROGRAMS ${servers})
    set(lock RESOURCE_LOCK xserver_${chain})
    set(cost 1000)
    set(whole_cost 2000)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One value per property: a ";" list would be split into separate properties.
    # A test that forgets its own root must never reach the real instrument paths.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "KOVA3_ROOT=set:/nonexistent-test-root"
               TIMEOUT 300
               COST ${cost}
               ${lock}
    DISCOVERY_TIMEOUT 60)
  # The whole program in one process as well: a test can pass alone and fail
  # after others ran in the same process (thread pools, the application
  # object, a fork of a process that already runs threads). A sharded
  # program runs whole as <name>.whole.<i>, shard i of n.
  if(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      kova_add_whole_run(${name} ${name}.whole.${index} ${whole_cost} "${lock}"
        GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endforeach()
  else()
    kova_add_whole_run(${name} ${name}.whole ${whole_cost} "${lock}")
  endif()
endfunction()

# kova_add_whole_run(<program> <entry> <cost> <lock> [NAME=value ...]): one
# ctest entry that runs the test program whole, with the offscreen platform
# and the variables given.
function(kova_add_whole_run program entry cost lock)
  add_test(NAME ${entry} COMMAND ${program})
  set(environment QT_QPA_PLATFORM=offscreen ${ARGN})
  set_tests_properties(${entry} PROPERTIES
    ENVIRONMENT "${environment}"
    ENVIRONMENT_MODIFICATION "KOVA3_ROOT=set:/nonexistent-test-root"
    TIMEOUT 900
    LABELS whole
    COST ${cost}
    ${lock})
endfunction()
