# Run after a test executable is linked (cmake -P): lists its tests and writes one ctest test per
# test suite, run as `<exe> --gtest_filter=<suite>.*`. One process per suite instead of one per test
# keeps the sanitizers' start-up and leak check from dominating the run.
# In: EXE (the executable), OUT (the ctest file written), LABEL, WORKDIR, HOMEWRAP (the script that gives
# each suite a fresh home of its own: suites run side by side and store preferences).
# Suites that play audio through a real-time device thread and judge it for dropouts run alone, so that
# a busy machine running other tests beside them cannot make their render thread miss its deadline.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status})")
endif()
get_filename_component(target "${EXE}" NAME)
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends its name with a dot; test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${target}:${suite}")
    string(APPEND content
      "add_test([=[${name}]=] [=[${HOMEWRAP}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${LABEL}]=] WORKING_DIRECTORY [=[${WORKDIR}]=]"
      " SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=])\n")
    if(suite MATCHES "^EndToEnd")
      string(APPEND content "set_tests_properties([=[${name}]=] PROPERTIES RUN_SERIAL TRUE)\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
