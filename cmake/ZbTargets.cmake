# The precompiled headers: one per kind of unit (library, test, benchmark)
# and build folder, built once by a unit of its own and reused by every
# target of that kind. Only system headers go in, so that a change to one of
# ours rebuilds no more than it did. A header is reused only where the
# compiler sees the same code-generation options it was made with: PIE says
# the kind is compiled for executables (-fPIE), otherwise for libraries
# (-fPIC); LINK brings the usage requirements of GoogleTest or Google
# Benchmark (their macros) to the owner as to its users.
function(zb_precompiled_header owner)
  cmake_parse_arguments(ARG "PIE" "" "HEADERS;LINK" ${ARGN})
  set(src ${CMAKE_BINARY_DIR}/${owner}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Builds the precompiled header its kind of unit shares.\n")
  add_library(${owner} OBJECT ${src})
  target_link_libraries(${owner} PRIVATE ${ARG_LINK})
  if(ARG_PIE AND CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  target_precompile_headers(${owner} PRIVATE ${ARG_HEADERS})
endfunction()

# The target's units take the precompiled header of owner, where there is one.
function(zb_use_precompiled_header target owner)
  if(ZB_PRECOMPILED_HEADERS AND TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# Each source folder is one static library; tests/<folder> is one GoogleTest
# executable; bench/ holds one Google Benchmark executable per file. Sources
# are picked up by folder so that adding a unit needs no list edits.
# Headers are included by their path from the repository root
# (e.g. "foundation/zbllException.h").

# Puts the units in batches of size in the order given, each batch compiled as
# one unit (the target's UNITY_BUILD_MODE GROUP): most of a unit's code is
# the same C++ library templates, which a batch compiles once. A unit marked
# SKIP_UNITY_BUILD_INCLUSION (in its folder, before the target is made) keeps
# a unit of its own and takes no place in a batch.
function(zb_unity_batches size)
  set(index 0)
  foreach(src ${ARGN})
    get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    math(EXPR batch "${index} / ${size}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "batch_${batch}")
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# STAGES names the sub-folders of a library made of stages (sql/), whose
# units join the folder's own.
function(zb_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;STAGES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(stage ${ARG_STAGES})
    file(GLOB stage_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${stage}/*.cpp)
    list(APPEND srcs ${stage_srcs})
  endforeach()
  if(ARG_STAGES)
    # Batches take the units in the order of their names, whatever their
    # stage, as when they shared one folder: the file-local helpers of two
    # units of a stage may share a name (each unit's AssertionFailure).
    set(named "")
    foreach(src ${srcs})
      get_filename_component(unit ${src} NAME)
      list(APPEND named "${unit}|${src}")
    endforeach()
    list(SORT named)
    list(TRANSFORM named REPLACE "^[^|]*\\|" "")
    set(srcs ${named})
  endif()
  if(NOT srcs)
    return()  # a folder whose first unit has not landed yet
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_property(TARGET ${name} PROPERTY ZB_DEPENDS ${ARG_DEPENDS})
  zb_use_precompiled_header(${name} zb_pch_library)
  # In every configuration alike, so that the code tested is compiled as
  # the code shipped; units added later (generated ones) stay on their own.
  if(ZB_UNITY_LIBRARIES)
    zb_unity_batches(${ZB_UNITY_LIBRARY_BATCH} ${srcs})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

# The library and every library of ours below it.
function(zb_library_closure out)
  set(result "")
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending lib)
    if(lib MATCHES "^zb_" AND TARGET ${lib} AND NOT lib IN_LIST result)
      list(APPEND result ${lib})
      get_property(deps TARGET ${lib} PROPERTY ZB_DEPENDS)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Units register their classes when the program starts; a static library
# would drop such a unit when nothing names it, so programs take every
# object of our libraries directly (the archives then add nothing).
function(zb_link_libraries target)
  target_link_libraries(${target} PRIVATE ${ARGN})
  zb_library_closure(libs ${ARGN})
  foreach(lib ${libs})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
  endforeach()
endfunction()

# The test units a ThreadSanitizer build compiles: those that hold a suite
# ZB_TSAN_SUITES names (the suites make tsan runs, matched as ctest matches
# them), and every unit without tests (fixtures and helpers).
function(zb_tsan_units out)
  set(kept "")
  foreach(src ${ARGN})
    file(STRINGS ${src} heads REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*[A-Za-z0-9_]+")
    if(NOT heads)
      list(APPEND kept ${src})
      continue()
    endif()
    foreach(head ${heads})
      string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${head}")
      if("${suite}." MATCHES "^[^.]*(${ZB_TSAN_SUITES})[^.]*\\.")
        list(APPEND kept ${src})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(zb_test name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Test units compile in batches of the folder's units in name order (and
  # GoogleTest's templates once a batch too). The batches are made before the
  # ThreadSanitizer build picks its units, so its batches are parts of these
  # and a clash of two units' helpers shows in both builds alike.
  if(ZB_UNITY_TESTS)
    zb_unity_batches(${ZB_UNITY_TEST_BATCH} ${srcs})
  endif()
  if(ZB_TSAN AND ZB_TSAN_SUITES AND srcs)
    zb_tsan_units(srcs ${srcs})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  zb_link_libraries(${name} ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
  # GCC 12 at -O2 reports -Warray-bounds and -Wstringop-overread inside
  # std::vector growth of the byte tables the tests build (a false positive
  # of that release); the sanitizer build checks the real bounds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overread)
  endif()
  # Most of a test unit's parse is the C++ library and GoogleTest.
  zb_use_precompiled_header(${name} zb_pch_test)
  if(ZB_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
  # ctest lists the tests when it runs them (cmake/ZbTestSuites.cmake): a
  # suite at a time, the costly ones alone.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include} CONTENT
"set(ZB_TEST_EXE [==[$<TARGET_FILE:${name}>]==])
set(ZB_TEST_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ZB_TEST_COSTS [==[${PROJECT_SOURCE_DIR}/tests/ctest-costs.cmake]==])
set(ZB_TEST_OUT [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/ZbTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  # Read after the tests above are listed: the long ones start first.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/tests/ctest-costs.cmake)
endfunction()

# Each <Name>Bench.cpp is a program; any other source in the folder is a
# helper the benchmarks share (an echo server, say) and goes into every one.
# ALONE names the benchmarks (by file stem) with settings of their own (a
# library to compare with, a definition): each keeps a target of its own in
# every build, so that those settings reach its unit only.
function(zb_bench_folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;ALONE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Bench.cpp)
  file(GLOB all_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(shared_srcs ${all_srcs})
  if(srcs)
    list(REMOVE_ITEM shared_srcs ${srcs})
  endif()
  if(shared_srcs)
    add_library(zb_bench_shared OBJECT ${shared_srcs})
    target_include_directories(zb_bench_shared PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zb_bench_shared PRIVATE ${ARG_DEPENDS})
    if(ZB_SANITIZE)
      # Part of no program there either (see below).
      set_target_properties(zb_bench_shared PROPERTIES CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/syntax-check.sh)
    endif()
  endif()
  set(batched "")
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    if(ZB_SANITIZE)
      # The sanitizer build only checks that the benchmarks compile: linked,
      # each would be a program of some 370 MB that nobody runs there (make
      # bench builds and runs them optimised). Their code is never run
      # there, so none is generated: the compiler only checks the units.
      if(NOT stem IN_LIST ARG_ALONE)
        list(APPEND batched ${src})
        continue()
      endif()
      zb_bench_check(zb_bench_${stem} "${ARG_DEPENDS}" ${src})
      continue()
    endif()
    add_executable(zb_bench_${stem} ${src})
    target_include_directories(zb_bench_${stem} PRIVATE ${PROJECT_SOURCE_DIR})
    if(shared_srcs)
      target_sources(zb_bench_${stem} PRIVATE $<TARGET_OBJECTS:zb_bench_shared>)
    endif()
    zb_link_libraries(zb_bench_${stem} ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
    zb_use_precompiled_header(zb_bench_${stem} zb_pch_bench)
  endforeach()
  if(batched)
    # The others, which share every setting, are checked in batches: most of
    # a check is the parse of the same headers of ours, once a batch then.
    zb_bench_check(zb_bench_check "${ARG_DEPENDS}" ${batched})
    if(ZB_UNITY_BENCH)
      zb_unity_batches(${ZB_UNITY_BENCH_BATCH} ${batched})
      set_target_properties(zb_bench_check PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
  endif()
endfunction()

# A target that only checks that the benchmark units given compile, with the
# settings of the libraries in depends.
function(zb_bench_check target depends)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${depends} benchmark::benchmark)
  zb_use_precompiled_header(${target} zb_pch_bench)
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/syntax-check.sh)
endfunction()
