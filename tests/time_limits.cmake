# Every test's time limit, and how its waits stop a hang, from one factor and one ceiling.
# A wait that only stops a hang lasts the hang ceiling (harness/hang_ceiling, in seconds) times
# PORTFOLIO_TICKER_WAIT_FACTOR, which the tests are given. A test's own time limit is three times
# its longest honest run on two busy cores, in either build, and one such wait more, so that a
# wait that runs out fails with its own message first. Each runs under test_reaper, so that a
# test cut short at its limit takes all it started with it, and ctest names it at once.
if(PORTFOLIO_TICKER_SANITIZE)
  set(default_wait_factor 3)
else()
  set(default_wait_factor 1)
endif()
set(PORTFOLIO_TICKER_WAIT_FACTOR ${default_wait_factor} CACHE STRING
    "How many times the hang ceiling the tests' waits may last (3 under the sanitizers)")
file(STRINGS ${PROJECT_SOURCE_DIR}/harness/hang_ceiling hang_ceiling_base REGEX "^[0-9]+$")
math(EXPR test_hang_ceiling "${hang_ceiling_base} * ${PORTFOLIO_TICKER_WAIT_FACTOR}")
# No test may take longer honestly; the check of the limits holds every test to what this allows.
# The longest is the sanitized menu launch (tests/desktop/CMakeLists.txt).
set(longest_honest_allowed 300)
math(EXPR test_limit_ceiling "3 * ${longest_honest_allowed} + ${test_hang_ceiling}")

# What waits for nothing and takes about a second.
set(longest_honest_quick 1)

add_executable(test_reaper ${CMAKE_CURRENT_LIST_DIR}/test_reaper.cpp)
set(test_reaper $<TARGET_FILE:test_reaper>)

# time_limit(RESULT LONGEST_HONEST): in RESULT, the properties that give a test whose longest
# honest run is LONGEST_HONEST seconds its time limit and its waits' factor.
function(time_limit result longest_honest)
  if(longest_honest GREATER longest_honest_allowed)
    message(FATAL_ERROR "a test of ${longest_honest} s: no test may run longer than ${longest_honest_allowed} s")
  endif()
  math(EXPR seconds "3 * ${longest_honest} + ${test_hang_ceiling}")
  set(${result} TIMEOUT ${seconds}
      ENVIRONMENT_MODIFICATION PORTFOLIO_TICKER_WAIT_FACTOR=set:${PORTFOLIO_TICKER_WAIT_FACTOR}
      PARENT_SCOPE)
endfunction()

# add_limited_test(NAME LONGEST_HONEST COMMAND...): the test, under test_reaper, with its limit.
function(add_limited_test name longest_honest)
  add_test(NAME ${name} COMMAND ${test_reaper} ${ARGN})
  time_limit(limit ${longest_honest})
  set_tests_properties(${name} PROPERTIES ${limit})
endfunction()

# discover_limited_gtests(TARGET LONGEST_HONEST [PROPERTY VALUE...]): the target's GoogleTest
# cases, each a test under test_reaper with its limit. CMake 3.29 runs them through the target's
# TEST_LAUNCHER, earlier releases through its CROSSCOMPILING_EMULATOR.
function(discover_limited_gtests target longest_honest)
  set_target_properties(${target} PROPERTIES TEST_LAUNCHER ${test_reaper}
                                             CROSSCOMPILING_EMULATOR ${test_reaper})
  time_limit(limit ${longest_honest})
  # A case read from a folder is named by the folder alone, not by its whole path too.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       PROPERTIES ${limit} ${ARGN})
endfunction()
