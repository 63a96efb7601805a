# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the facts comment at the top of main.cpp is what --describe prints.
# cmake -DEXE=path/to/netvane-demo-capture -DSRC=path/to/main.cpp -P check_facts.cmake
execute_process(COMMAND "${EXE}" --describe OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--describe failed: ${rc}")
endif()
file(READ "${SRC}" src)
string(REGEX REPLACE "\n$" "" out "${out}")
string(REGEX REPLACE "\n" "\n// " expected "// ${out}")
# empty lines carry no trailing blank
string(REGEX REPLACE "// \n" "//\n" expected "${expected}")
string(REGEX REPLACE "// \n" "//\n" expected "${expected}")
string(FIND "${src}" "// FACTS-BEGIN (kept equal to the output of --describe)\n${expected}\n// FACTS-END" pos)
if(pos EQUAL -1)
  message(FATAL_ERROR "the facts comment in ${SRC} differs from --describe; paste the new output there")
endif()
