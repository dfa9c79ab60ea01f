# One short fuzzing run of one target over its seed corpora, as a ctest
# entry: it passes when libFuzzer finds nothing. Each run starts from a fresh
# working folder, so the committed seeds are never written to and runs do
# not depend on earlier ones.
#
#   cmake -D FUZZER=<binary> -D WORK=<folder> -D SEEDS=<folder|folder...>
#         [-D RUNS=<n>] [-D SECONDS=<n>] -P smoke_run.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var FUZZER WORK SEEDS)
  if(NOT ${var})
    message(FATAL_ERROR "smoke_run.cmake needs -D ${var}=...")
  endif()
endforeach()
if(NOT RUNS)
  set(RUNS 2000)
endif()
if(NOT SECONDS)
  set(SECONDS 10)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/found" "${WORK}/home")
string(REPLACE "|" ";" seeds "${SEEDS}")

# New inputs go to the first folder (the working one). A fixed seed keeps
# the run the same on every machine; -timeout makes a hang a finding too.
execute_process(
  COMMAND "${FUZZER}" -seed=1 -runs=${RUNS} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -artifact_prefix=${WORK}/found/ -print_final_stats=1
          "${WORK}/corpus" ${seeds}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB found "${WORK}/found/*")
  message(FATAL_ERROR "${FUZZER} found a problem (exit ${result}); the input is kept as: ${found}\n"
    "Repeat it with: ${FUZZER} <that file>")
endif()
