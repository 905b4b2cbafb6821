# Build helpers shared by every folder.
#
#   unit_library(<name> [EXCLUDE file...] [DEPS lib...])
#       A static library of every .cpp in the current folder (minus EXCLUDE).
#       Cycles between the folder libraries are fine: they are all static.
#   unit_gtests(LIBS lib...)
#       One test program per tests/<folder>/test_*.cpp; every test case runs
#       in its own process under ctest (the runtime's state is process-wide).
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
  cmake_parse_arguments(UL "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${UL_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${UL_DEPS} Threads::Threads)
  # The folder libraries call each other in a cycle: a member first needed
  # late in the link (a scene pulled in by a page, say) still finds its callees.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
endfunction()

function(unit_gtests)
  cmake_parse_arguments(UG "" "" "LIBS" ${ARGN})
  include(GoogleTest)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,test_support>" ${UG_LIBS}
                          GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${exe} PRIVATE UNIT_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                              UNIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${exe} TEST_PREFIX "${folder}." DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 300 LABELS ${folder})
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
