# SPDX-License-Identifier: GPL-3.0-or-later
# Two runs with the same seed must write identical files.
# cmake -DEXE=... -DDIR=... -P check_deterministic.cmake
foreach(mode office tokenring large)
  if(mode STREQUAL "office")
    set(args --seed 7 --minutes 2)
  elseif(mode STREQUAL "tokenring")
    set(args --seed 7 --token-ring)
  else()
    set(args --seed 7 --large 5000)
  endif()
  foreach(run a b)
    execute_process(COMMAND "${EXE}" ${args} -o "${DIR}/det-${mode}-${run}.pcapng" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${mode} run ${run} failed: ${rc}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${DIR}/det-${mode}-a.pcapng" "${DIR}/det-${mode}-b.pcapng"
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${mode}: the same seed gave different files")
  endif()
endforeach()
