# cmake -DCXX=... -DSOURCE_DIR=... -DSOURCES=a.cpp;b.cpp -P check_iso.cmake
set(_failed "")
foreach(_source IN LISTS SOURCES)
  execute_process(
    COMMAND "${CXX}" -std=c++17 -pedantic-errors -Werror -Wall -Wextra -D__extension__=
            -fsyntax-only "-I${SOURCE_DIR}" "-I${SOURCE_DIR}/mex" "-I${SOURCE_DIR}/mex/host" "${_source}"
    RESULT_VARIABLE _rc ERROR_VARIABLE _errors)
  if(NOT _rc EQUAL 0)
    message("${_errors}")
    list(APPEND _failed "${_source}")
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "not ISO C++17: ${_failed}")
endif()
list(LENGTH SOURCES _count)
message("${_count} sources are ISO C++17")
