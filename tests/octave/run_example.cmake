# Runs the worked example as scripts/example.sh does and checks that it found
# its alpha peak and wrote a PNG:
#   cmake -DOCTAVE=... -DMEX_DIR=... -DEXAMPLES_DIR=... -DPNG=... -P run_example.cmake
file(REMOVE "${PNG}")
execute_process(
  COMMAND "${OCTAVE}" --no-gui --norc --quiet --eval
          "addpath('${MEX_DIR}'); addpath('${EXAMPLES_DIR}'); mem_example('${PNG}')"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message("${_out}${_err}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the example failed with status ${_rc}")
endif()
foreach(_line "alpha peak found near 10 Hz in every channel" "plot saved to ${PNG}")
  string(FIND "${_out}" "${_line}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "the example did not say '${_line}'")
  endif()
endforeach()
if(NOT EXISTS "${PNG}")
  message(FATAL_ERROR "no ${PNG}")
endif()
file(SIZE "${PNG}" _size)
file(READ "${PNG}" _signature LIMIT 8 HEX)
if(NOT _signature STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "${PNG} (${_size} bytes) is not a PNG: it starts with ${_signature}")
endif()
message("${PNG}: a PNG of ${_size} bytes")
