# Build helpers shared by every folder.
#
#   unit_library(<name> [SOURCES file...] [AREA folder] [AREAS folder...] [EXCLUDE file...]
#                [DEPS lib...])
#       A library of the given sources, or of every .cpp in the sub-folder
#       AREA alone (one area of a floor), or of every .cpp in the current
#       folder and in each of its AREAS (sub-folders; minus EXCLUDE, paths
#       relative to the current folder), linked whole: a program that links it gets
#       every object of it and of its DEPS (unit libraries or others), so a
#       function defined twice (a module and a forgotten stand-in) is a link
#       error. <name>_objects holds the objects; link <name>. Dependencies go
#       one way: a library's DEPS are the layers below it.
#   unit_gtests(LIBS lib... [OWN_FLAGS test...] [SERIAL test...] [ONE_THREAD test...])
#       One test program per tests/<folder>/test_*.cpp; every test case runs
#       in its own process under ctest (the runtime's state is process-wide).
#       A program links LIBS, or <program>_LIBS where the folder sets it
#       (set(base_test_slip_LIBS base_util) before the call): the library it
#       tests and what lies below it.
#       Each reuses the precompiled header of test_pch, except the programs
#       named in OWN_FLAGS (given compile options of their own).
#       A test that starts one of the tree's programs (through ut::start_sim
#       or ut::build_path, in its file or a header of its folder) depends on
#       that program, so a build of the test alone never runs a stale one.
#       Programs named in ONE_THREAD or in tests/one_thread.txt (parsers,
#       tables, formats: one thread, no program of the tree started) carry
#       the label <folder>-one_thread and run in the AddressSanitizer pass
#       only; the ThreadSanitizer tree neither builds nor runs them. Their
#       cases fail when a second thread ran after all, so the list cannot go
#       stale. A program named nowhere runs in both passes.
#   unit_fuzz(<name> SOURCE file LIBS lib... [SECONDS n] [RUNS n])
#       A libFuzzer target run by ctest (UNIT_FUZZ only): its seeds and
#       corpus, then a short search bounded by SECONDS (UNIT_FUZZ_SECONDS)
#       and, where given, RUNS inputs. Long campaigns: scripts/fuzz.sh.
#
# Every test runs under test_cost, which appends its wall and CPU time to
# <build>/test-costs.txt (scripts/test.sh reports the costliest).

# lld links the many test programs several times faster than the default
# linker (UNIT_LLD=OFF keeps the default).
find_program(UNIT_LLD_PATH NAMES ld.lld)
if(UNIT_LLD_PATH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  option(UNIT_LLD "Link with lld" ON)
else()
  option(UNIT_LLD "Link with lld" OFF)
endif()
if(UNIT_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(UNIT_FUZZ_SECONDS 3 CACHE STRING "Seconds of search each fuzz target runs under ctest, after its corpus")
set(UNIT_TEST_COSTS ${PROJECT_BINARY_DIR}/test-costs.txt)

# The ONE_THREAD programs of every folder, one a line (# starts a comment).
set(UNIT_ONE_THREAD_TESTS)
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/one_thread.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/one_thread.txt)
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/one_thread.txt lines)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND UNIT_ONE_THREAD_TESTS ${line})
    endif()
  endforeach()
endif()

# Runs a test program's cases under test_cost (see above); name is the
# prefix of the ctest names of its cases.
function(unit_test_cost exe name)
  if(TARGET test_cost)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${PROJECT_BINARY_DIR}/tests/support/test_cost;${UNIT_TEST_COSTS};${name}")
    add_dependencies(${exe} test_cost)
  endif()
endfunction()

if(UNIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "UNIT_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback for the code under test, not only the harness.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(unit_library name)
  cmake_parse_arguments(UL "" "AREA" "SOURCES;AREAS;EXCLUDE;DEPS" ${ARGN})
  if(UL_SOURCES)
    set(srcs ${UL_SOURCES})
  elseif(UL_AREA)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${UL_AREA}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(area ${UL_AREAS})
      file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
      list(APPEND srcs ${more})
    endforeach()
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
  target_precompile_headers(test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                            ${PROJECT_SOURCE_DIR}/tests/support/test_support.h)
  # Without a time stamp in the header clang's users of it can come from the
  # compiler cache (ccache refuses them otherwise).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  # The header's file holds the checkout's paths: the compiler cache hashes
  # a sum of what it is made of in its place (scripts/pch_sum.py, with
  # CCACHE_PCH_EXTSUM), so a second clone builds its tests from the cache.
  if(CMAKE_GENERATOR MATCHES "Ninja" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/test_pch.dir/cmake_pch.hxx.pch)
    add_custom_command(OUTPUT ${pch}.sum
                       COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/pch_sum.py
                               ${CMAKE_MAKE_PROGRAM} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${pch}
                       DEPENDS ${pch} ${PROJECT_SOURCE_DIR}/scripts/pch_sum.py VERBATIM)
    add_custom_target(test_pch_sum DEPENDS ${pch}.sum)
    add_dependencies(test_pch_sum test_pch)
  endif()
endfunction()

# A test's compile takes the precompiled header alone (clang's -include-pch
# holds the header's text): CMake's default also names the generated
# header by its absolute path, which the compiler cache cannot make
# relative, so no clone would find another's tests in the cache.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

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
    "/media_proxy\"" media_proxy
    "scripts/prepare-root.sh" io_default_file
    "scripts/prepare-root.sh" ring_tunes
    "scripts/prepare-root.sh" ui_res
    "install_ui_res\\(" ui_res
    "/make_ring_tunes\"" make_ring_tunes
    "/make_ui_res\"" make_ui_res)

# Sets <out> in the caller to TRUE when the test starts a program of the
# tree or a thread of its own.
function(unit_test_programs exe src out)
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
  set(starts FALSE)
  while(pairs)
    list(POP_FRONT pairs pattern program)
    if(text MATCHES "${pattern}")
      add_dependencies(${exe} ${program})
      set(starts TRUE)
    endif()
  endwhile()
  # The resource helper of the screen tests renders glyphs with FreeType.
  if(text MATCHES "ui_res\\.h\"")
    find_package(Freetype REQUIRED)
    target_link_libraries(${exe} PRIVATE Freetype::Freetype)
  endif()
  if(text MATCHES "std::thread|std::jthread|std::async|pthread_create|fork\\(|in_child\\(|Child[ (]")
    set(starts TRUE)
  endif()
  set(${out} ${starts} PARENT_SCOPE)
endfunction()

function(unit_gtests)
  cmake_parse_arguments(UG "" "" "LIBS;OWN_FLAGS;SERIAL;ONE_THREAD" ${ARGN})
  include(GoogleTest)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    add_executable(${exe} ${src})
    set(libs ${UG_LIBS})
    if(DEFINED ${exe}_LIBS)
      set(libs ${${exe}_LIBS})
    endif()
    target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,test_support>" ${libs}
                          test_main GTest::gtest GTest::gmock)
    # A test given flags of its own (OWN_FLAGS) cannot share the header.
    if(NOT exe IN_LIST UG_OWN_FLAGS)
      target_precompile_headers(${exe} REUSE_FROM test_pch)
      if(TARGET test_pch_sum)
        add_dependencies(${exe} test_pch_sum)
      endif()
    endif()
    unit_test_programs(${exe} ${src} starts)
    set(env)
    set(labels ${folder})
    if(exe IN_LIST UG_ONE_THREAD OR exe IN_LIST UNIT_ONE_THREAD_TESTS)
      if(starts)
        message(FATAL_ERROR "${exe} is listed ONE_THREAD but starts a thread or a program: "
                            "take it out of the list, the ThreadSanitizer pass must run it")
      endif()
      if(UNIT_TSAN)
        # Nothing in it can race: built on demand only, not run.
        set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        continue()
      endif()
      set(env ENVIRONMENT UNIT_ONE_THREAD=1)
      # One label (the discovered tests take no list): -L <folder> and
      # -L one_thread both find it.
      set(labels ${folder}-one_thread)
    endif()
    unit_test_cost(${exe} ${folder})
    # A program in SERIAL plays several units against the clock of real
    # audio or real waits: its tests run with no other test beside them.
    set(serial FALSE)
    if(exe IN_LIST UG_SERIAL)
      set(serial TRUE)
    endif()
    # The program lists its tests right after it is linked, beside the rest
    # of the build (ctest would list every program one after another before
    # the first test); on a loaded host a listing takes seconds.
    gtest_discover_tests(${exe} TEST_PREFIX "${folder}." DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300 LABELS ${labels} RUN_SERIAL ${serial} ${env})
  endforeach()
endfunction()

function(unit_fuzz name)
  cmake_parse_arguments(UF "" "SOURCE;SECONDS;RUNS" "LIBS" ${ARGN})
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
  # libFuzzer runs every seed and corpus input first, then searches.
  set(args -max_total_time=${UF_SECONDS} -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${work})
  if(UF_RUNS)
    list(PREPEND args -runs=${UF_RUNS})
  endif()
  if(EXISTS ${seeds})
    list(APPEND args ${seeds})
  endif()
  unit_test_cost(${name} fuzz.${name})
  add_test(NAME fuzz.${name} COMMAND ${name} ${args} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

# unit_link_check(<library> [PENDING])
#     Builds <library>_link_check, a program of nothing but the library and
#     its DEPS, so that a call up into a higher layer (or a DEPS line that is
#     not true) breaks the build. Built with every tree the test command
#     builds (the board's too), not only with UNIT_TESTS. PENDING leaves it
#     out of the default build while the library still reaches up;
#     scripts/floors.py undefined builds and counts every link check.
function(unit_link_check lib)
  cmake_parse_arguments(LC "PENDING" "" "" ${ARGN})
  if(UNIT_TSAN)
    return()  # what links is the same under every sanitizer
  endif()
  set(exe ${lib}_link_check)
  if(LC_PENDING)
    add_executable(${exe} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/link_check.cpp)
  else()
    add_executable(${exe} ${PROJECT_SOURCE_DIR}/cmake/link_check.cpp)
  endif()
  target_link_libraries(${exe} PRIVATE ${lib})
  if(UNIT_LLD)
    target_link_options(${exe} PRIVATE -Wl,--error-limit=0)
  endif()
endfunction()
