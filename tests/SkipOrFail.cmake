# Run by CTest in place of tests that cannot run on this machine (WHY says why): the test is skipped, or
# fails under continuous integration (CI=true), where they must run.
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "${WHY} (required under CI=true)")
endif()
message(STATUS "Skipped: ${WHY}")
