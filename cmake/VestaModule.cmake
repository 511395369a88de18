# vesta_module(<target> [DEPS libs...] [TEST_DEPS libs...] [INCLUDES dirs...] [SOURCES extra...] [EXCLUDE regex...]
#              [PCH headers...] [TEST_PCH headers...] [UNITY] [NO_UNITY regex...])
#
# Build levers, as the build is most of a cold CI run: PCH precompiles the room's heavy shared headers
# for its library, TEST_PCH for all of its test programs (one header beside GoogleTest's, reused by
# every program of the room); UNITY builds the library and the test programs in batches of
# VESTA_UNITY_BATCH sources (when VESTA_UNITY is on), leaving out the files NO_UNITY matches.
#
# One static library per room. Sources are every .c/.cpp below the room's folder except its
# tests/, bench/ and fuzz/ folders; tests/*.cpp become <target>_tests and tests/<group>/*.cpp
# <target>_<group>_tests (registered with CTest),
# each bench/*.cpp a Google Benchmark program (target "benchmarks"), each fuzz/*.cpp a libFuzzer
# program when VESTA_FUZZ is on.
function(vesta_module target)
  cmake_parse_arguments(M "UNITY" "" "DEPS;TEST_DEPS;SOURCES;EXCLUDE;INCLUDES;PCH;TEST_PCH;NO_UNITY" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "^${dir}/(tests|bench|fuzz)/")
  foreach(rx ${M_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  list(APPEND srcs ${M_SOURCES})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${VESTA_INCLUDE} ${M_INCLUDES} PRIVATE ${dir})
    target_link_libraries(${target} PUBLIC ${M_DEPS} Threads::Threads)
    if(M_PCH)
      target_precompile_headers(${target} PRIVATE ${M_PCH})
    endif()
    _vesta_unity(${target} "${srcs}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${VESTA_INCLUDE} ${M_INCLUDES})
    target_link_libraries(${target} INTERFACE ${M_DEPS} Threads::Threads)
  endif()

  if(VESTA_TESTS)
    set(_room_pch vesta_test_pch)
    if(M_TEST_PCH)
      # The room's own test header: GoogleTest's and the room's heavy headers, built once for all of its
      # test programs. It must not see the programs' own definitions, which differ between them.
      set(_room_pch ${target}_test_pch)
      add_executable(${_room_pch} ${VESTA_ROOT}/cmake/testPch.cpp)
      target_include_directories(${_room_pch} PRIVATE ${dir} ${dir}/tests ${VESTA_ROOT}/prog/testSupport)
      target_link_libraries(${_room_pch} PRIVATE ${target} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_compile_options(${_room_pch} PRIVATE ${_vesta_test_flags})
      target_precompile_headers(${_room_pch} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${M_TEST_PCH})
    endif()
    # tests/*.cpp make <target>_tests; each tests/<group>/ folder makes <target>_<group>_tests of its own,
    # so that rooms shared by several subsystems keep their test programs apart.
    file(GLOB test_groups LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/tests/*)
    set(groups "")
    foreach(g ${test_groups})
      if(IS_DIRECTORY ${g})
        list(APPEND groups ${g})
      endif()
    endforeach()
    _vesta_add_tests(${target}_tests ${dir}/tests)
    foreach(g ${groups})
      get_filename_component(gname ${g} NAME)
      _vesta_add_tests(${target}_${gname}_tests ${g})
    endforeach()
  endif()

  file(GLOB bench_srcs CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  if(bench_srcs AND benchmark_FOUND)
    if(NOT TARGET benchmarks)
      add_custom_target(benchmarks)
    endif()
    foreach(src ${bench_srcs})
      get_filename_component(name ${src} NAME_WE)
      add_executable(bench_${target}_${name} EXCLUDE_FROM_ALL ${src})
      target_link_libraries(bench_${target}_${name} PRIVATE ${target} ${M_TEST_DEPS} benchmark::benchmark)
      add_dependencies(benchmarks bench_${target}_${name})
    endforeach()
  endif()

  # A fuzz target sees its room's own folder, as the room's tests do; further libraries it needs (a
  # settings block, say) its room's CMakeLists adds.
  if(VESTA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
    foreach(src ${fuzz_srcs})
      get_filename_component(name ${src} NAME_WE)
      add_executable(fuzz_${target}_${name} ${src})
      target_include_directories(fuzz_${target}_${name} PRIVATE ${dir})
      target_compile_options(fuzz_${target}_${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(fuzz_${target}_${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(fuzz_${target}_${name} PRIVATE ${target})
    endforeach()
  endif()
endfunction()

# Every test program shares one precompiled GoogleTest/GoogleMock header: each test source would
# otherwise spend seconds parsing them again. VESTA_TEST_CXX_FLAGS (e.g. -O0 in the CI build) applies to
# the test sources only, so the code under test keeps its own optimisation.
set(VESTA_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for test sources only")
option(VESTA_UNITY "Build the rooms that allow it as unity batches" ON)
set(VESTA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
separate_arguments(_vesta_test_flags UNIX_COMMAND "${VESTA_TEST_CXX_FLAGS}")
# GCC's warnings from its flow analysis fire only in optimised code. In test sources built optimised (a
# Release build with its tests, say), GCC 12 raises them on the standard library's own strings, regexes,
# fills and vectors, on commands whose padding a test copies, and on tests that touch a destroyed object on
# purpose; the code under test keeps every one of them.
set(VESTA_TEST_WARNING_FLAGS
  "$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict;-Wno-array-bounds;-Wno-use-after-free>")
list(APPEND _vesta_test_flags ${VESTA_TEST_WARNING_FLAGS})
if(CCACHE_PROGRAM)
  list(APPEND _vesta_test_flags -fpch-preprocess)
endif()
if(VESTA_TESTS AND NOT TARGET vesta_test_pch)
  # An executable, so the header is built with the same position-independence flags as the test programs.
  add_executable(vesta_test_pch ${CMAKE_CURRENT_LIST_DIR}/testPch.cpp)
  target_link_libraries(vesta_test_pch PRIVATE GTest::gmock GTest::gtest_main)
  target_compile_options(vesta_test_pch PRIVATE ${_vesta_test_flags})
  target_precompile_headers(vesta_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()

# Unity batches for a target of a room that asked for them; the files NO_UNITY matches build alone.
function(_vesta_unity tgt sources)
  if(NOT M_UNITY OR NOT VESTA_UNITY)
    return()
  endif()
  set_target_properties(${tgt} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VESTA_UNITY_BATCH})
  # A batch includes its sources, so GCC takes each source for a header and warns of every fixture in
  # an anonymous namespace that a test derives from.
  target_compile_options(${tgt} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
  foreach(rx ${M_NO_UNITY})
    set(_alone ${sources})
    list(FILTER _alone INCLUDE REGEX "${rx}")
    if(_alone)
      set_source_files_properties(${_alone} TARGET_DIRECTORY ${tgt} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(_vesta_add_tests exe tdir)
  file(GLOB test_srcs CONFIGURE_DEPENDS ${tdir}/*.cpp)
  if(NOT test_srcs)
    return()
  endif()
  add_executable(${exe} ${test_srcs})
  target_include_directories(${exe} PRIVATE ${dir} ${tdir} ${VESTA_ROOT}/prog/testSupport)
  target_link_libraries(${exe} PRIVATE ${target} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_options(${exe} PRIVATE ${_vesta_test_flags})
  target_precompile_headers(${exe} REUSE_FROM ${_room_pch})
  _vesta_unity(${exe} "${test_srcs}")
  target_compile_definitions(${exe} PRIVATE
    VESTA_TEST_SRC_DIR="${tdir}" VESTA_SOURCE_ROOT="${VESTA_ROOT}" VESTA_BINARY_ROOT="${CMAKE_BINARY_DIR}")
  set(props TIMEOUT 300 LABELS ${target})
  # Programs named in VESTA_SERIAL_TESTS run alone (e.g. a large window on the shared X server).
  if(exe IN_LIST VESTA_SERIAL_TESTS)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${exe} TEST_PREFIX "${exe}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
