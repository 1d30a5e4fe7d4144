# Run by ctest, through the include file zb_test (cmake/ZbTargets.cmake)
# writes for a test program: lists the program's tests and adds them to ctest a suite at a
# time. Each test of a suite runs in one process with the suite's others,
# in the program's order, as GoogleTest runs a program; a process start
# and a sanitizer's exit scan cost more than most tests, so one per test
# doubled the time of the test run. The tests named in the costs file run
# alone, so that ctest starts the long ones first and keeps them apart.
# Disabled tests are listed as disabled, as before.
#
# In: ZB_TEST_EXE (the program), ZB_TEST_DIR (its working folder),
# ZB_TEST_COSTS (tests/ctest-costs.cmake), ZB_TEST_OUT (the list of tests
# made from the program, kept until the program or the costs change).

# Bracket arguments keep any name as it is.
function(zb_bracket out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${ZB_TEST_EXE}")
  # A program that was not built fails as a test of its own, not silently.
  get_filename_component(program "${ZB_TEST_EXE}" NAME)
  add_test("${program}_NOT_BUILT" "${ZB_TEST_EXE}")
  return()
endif()

if(NOT EXISTS "${ZB_TEST_OUT}" OR "${ZB_TEST_EXE}" IS_NEWER_THAN "${ZB_TEST_OUT}" OR
   "${ZB_TEST_COSTS}" IS_NEWER_THAN "${ZB_TEST_OUT}")
  execute_process(COMMAND "${ZB_TEST_EXE}" --gtest_list_tests WORKING_DIRECTORY "${ZB_TEST_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ZB_TEST_EXE} failed (${rc}):\n${listing}\n${errors}")
  endif()

  set(solo "")
  if(EXISTS "${ZB_TEST_COSTS}")
    file(STRINGS "${ZB_TEST_COSTS}" costs REGEX "^set_tests_properties\\(")
    foreach(line IN LISTS costs)
      string(REGEX REPLACE "^set_tests_properties\\(([^ ]+) .*" "\\1" name "${line}")
      # A suite's own cost ("Suite.*") names no test to run alone.
      if(NOT name MATCHES "\\*")
        list(APPEND solo "${name}")
      endif()
    endforeach()
  endif()

  zb_bracket(exe "${ZB_TEST_EXE}")
  zb_bracket(dir "${ZB_TEST_DIR}")
  set(script "")
  set(suites "")
  # A parameter's printed value may hold a list separator.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."; "  Test" or "  Test/1  # GetParam() = ...".
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" name)
    if(name STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^ ")
      string(REGEX REPLACE "\\.$" "" suite "${name}")
      list(APPEND suites "${suite}")
      set(alone_${suite} "")
      set(grouped_${suite} 0)
      continue()
    endif()
    set(test "${suite}.${name}")
    zb_bracket(quoted "${test}")
    # ctest reads its files under old policies: no if(IN_LIST).
    list(FIND solo "${test}" at)
    if(name MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_|/DISABLED_")
      string(APPEND script "add_test(${quoted} ${exe} [==[--gtest_filter=${test}]==] --gtest_also_run_disabled_tests)\n"
             "set_tests_properties(${quoted} PROPERTIES DISABLED TRUE WORKING_DIRECTORY ${dir})\n")
    elseif(at GREATER -1)
      list(APPEND alone_${suite} "${test}")
      string(APPEND script "add_test(${quoted} ${exe} [==[--gtest_filter=${test}]==])\n"
             "set_tests_properties(${quoted} PROPERTIES WORKING_DIRECTORY ${dir} TIMEOUT 300 "
             "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    else()
      math(EXPR grouped_${suite} "${grouped_${suite}} + 1")
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    if(grouped_${suite} EQUAL 0)
      continue()
    endif()
    set(filter "${suite}.*")
    if(alone_${suite})
      list(JOIN alone_${suite} ":" others)
      string(APPEND filter "-${others}")
    endif()
    # A suite's run skips a test of it without passing over the others, so
    # no skip expression here: that would report a failed suite as skipped.
    zb_bracket(quoted "${suite}.*")
    string(APPEND script "add_test(${quoted} ${exe} [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties(${quoted} PROPERTIES WORKING_DIRECTORY ${dir} TIMEOUT 900)\n")
  endforeach()
  file(WRITE "${ZB_TEST_OUT}" "${script}")
endif()
include("${ZB_TEST_OUT}")
