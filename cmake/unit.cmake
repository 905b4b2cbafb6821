# Build helpers shared by every folder.
#
#   unit_library(<name> [SOURCES file...] [EXCLUDE file...] [DEPS lib...])
#       A library of the given sources, or of every .cpp in the current
#       folder (minus EXCLUDE), linked whole: a program that links it gets
#       every object of it and of its DEPS (unit libraries or others), so a
#       function defined twice (a module and a forgotten stand-in) is a link
#       error. <name>_objects holds the objects; link <name>. Dependencies go
#       one way: a library's DEPS are the layers below it.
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
  set(args -max_total_time=${UF_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${work})
  if(EXISTS ${seeds})
    list(APPEND args ${seeds})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} ${args})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
