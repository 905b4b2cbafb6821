# Build helpers shared by every folder.
#
#   unit_library(<name> [SOURCES file...] [EXCLUDE file...] [DEPS lib...])
#       A library of the given sources, or of every .cpp in the current
#       folder (minus EXCLUDE), linked whole: a program that links it gets
#       every object of it and of its DEPS (unit libraries or others), so a
#       function defined twice (a module and a forgotten stand-in) is a link
#       error. <name>_objects holds the objects; link <name>. Dependencies go
#       one way: a library's DEPS are the layers below it.
#   unit_gtests(LIBS lib... [OWN_FLAGS test...] [SERIAL test...])
#       One test program per tests/<folder>/test_*.cpp; every test case runs
#       in its own process under ctest (the runtime's state is process-wide).
#       Each reuses the precompiled header of test_pch, except the programs
#       named in OWN_FLAGS (given compile options of their own).
#       A test that starts one of the tree's programs (through ut::start_sim
#       or ut::build_path, in its file or a header of its folder) depends on
#       that program, so a build of the test alone never runs a stale one.
#   unit_fuzz(<name> SOURCE file LIBS lib... [SECONDS n])
#       A libFuzzer target run by ctest for a bounded time (UNIT_FUZZ only).

set(UNIT_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs under ctest")

if(UNIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "UNIT_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback for the code under test, not only the harness.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(unit_library name)
  cmake_parse_arguments(UL "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(UL_SOURCES)
    set(srcs ${UL_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(ex ${UL_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  # The objects compile against the usage requirements of the dependencies'
  # objects; the library itself carries every object file to whoever links
  # it, its dependencies' too, so that each program links whole folders.
  set(object_deps)
  foreach(dep ${UL_DEPS})
    if(TARGET ${dep}_objects)
      list(APPEND object_deps ${dep}_objects)
    else()
      list(APPEND object_deps ${dep})
    endif()
  endforeach()
  add_library(${name}_objects OBJECT ${srcs})
  target_include_directories(${name}_objects PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_objects PUBLIC ${object_deps} Threads::Threads)
  add_library(${name} INTERFACE)
  target_sources(${name} INTERFACE $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} INTERFACE ${name}_objects ${UL_DEPS})
endfunction()

# One precompiled header for every test program: GoogleTest, GoogleMock and
# the test support, compiled once in test_pch and reused by each test (the
# tests are built with the same flags and definitions as it).
function(unit_test_pch)
  add_library(test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
  target_link_libraries(test_pch PRIVATE GTest::gtest GTest::gmock)
  target_include_directories(test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR})
  target_compile_definitions(test_pch PRIVATE UNIT_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                              UNIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_precompile_headers(test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                            ${PROJECT_SOURCE_DIR}/tests/support/test_support.h)
endfunction()

# The programs a test starts, found in its text and the headers it includes
# from its folder or a sibling test folder ("../ui/screen_unit.h").
set(UNIT_TEST_PROGRAMS
    "start_sim\\(" unit_sim
    "/unit_sim\"" unit_sim
    "/indoor_app\"" indoor_app
    "/gateway_bridge\"" gateway_bridge
    "/download_client\"" download_client
    "/udp_peer\"" udp_peer
    "/file_server\"" file_server
    "scripts/prepare-root.sh" make_io_default
    "scripts/prepare-root.sh" make_ring_tunes
    "scripts/prepare-root.sh" ui_res
    "install_ui_res\\(" ui_res
    "/make_ui_res\"" make_ui_res)

function(unit_test_programs exe src)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(READ ${src} text)
  string(REGEX MATCHALL "#include \"(\\.\\./[a-z]+/)?[a-z0-9_]+\\.h\"" includes "${text}")
  foreach(inc ${includes})
    string(REGEX REPLACE "#include \"(.*)\"" "\\1" header "${inc}")
    set(own TRUE)
    if(header MATCHES "^\\.\\./")
      set(own FALSE)  # a sibling folder's header: its own folder watches it
    endif()
    set(header ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(EXISTS ${header})
      if(own)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
      endif()
      file(READ ${header} more)
      string(APPEND text "${more}")
    endif()
  endforeach()
  set(pairs ${UNIT_TEST_PROGRAMS})
  while(pairs)
    list(POP_FRONT pairs pattern program)
    if(text MATCHES "${pattern}")
      add_dependencies(${exe} ${program})
    endif()
  endwhile()
endfunction()

function(unit_gtests)
  cmake_parse_arguments(UG "" "" "LIBS;OWN_FLAGS;SERIAL" ${ARGN})
  include(GoogleTest)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,test_support>" ${UG_LIBS}
                          test_main GTest::gtest GTest::gmock)
    target_compile_definitions(${exe} PRIVATE UNIT_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                              UNIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # A test given flags of its own (OWN_FLAGS) cannot share the header.
    if(NOT exe IN_LIST UG_OWN_FLAGS)
      target_precompile_headers(${exe} REUSE_FROM test_pch)
    endif()
    unit_test_programs(${exe} ${src})
    # A program in SERIAL plays several units against the clock of real
    # audio or real waits: its tests run with no other test beside them.
    set(serial FALSE)
    if(exe IN_LIST UG_SERIAL)
      set(serial TRUE)
    endif()
    # Listing a program's tests waits for it: on a loaded host that takes seconds.
    gtest_discover_tests(${exe} TEST_PREFIX "${folder}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300 LABELS ${folder} RUN_SERIAL ${serial})
  endforeach()
endfunction()

function(unit_fuzz name)
  cmake_parse_arguments(UF "" "SOURCE;SECONDS" "LIBS" ${ARGN})
  if(NOT UNIT_FUZZ)
    return()
  endif()
  if(NOT UF_SECONDS)
    set(UF_SECONDS ${UNIT_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${UF_SOURCE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${UF_LIBS})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${work})
  # Findings land in the build tree, never in the folder the run started in.
  set(args -max_total_time=${UF_SECONDS} -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${work})
  if(EXISTS ${seeds})
    list(APPEND args ${seeds})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} ${args} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
