# The inputs every build of mem shares, each read from the one file that
# holds it (the Octave package's Makefile and make.m read the same files):
#   signal/strict_fp_flags.txt   the floating-point flags
#   engine/engine_sources.txt    the engine library's sources
#   mex/module_sources.txt       the mem module's, in link order
#   mex/memfit_sources.txt       the memfit module's, in link order
#   mex/mem_pooled_sources.txt   the mem_pooled module's, in link order
#   engine/engine_library.txt    how the builds for Octave make the engine
#                                library and link the modules to it

# mem_read_source_list(<var> <list>): the sources named in <list> (relative
# to the top of the tree, one a line, # for comments), as absolute paths in
# the listed order. A change to the list configures the build again.
function(mem_read_source_list var list)
  set(_file "${PROJECT_SOURCE_DIR}/${list}")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
  file(STRINGS "${_file}" _lines REGEX "^[^#]")
  set(_sources "")
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _line)
    if(_line)
      list(APPEND _sources "${PROJECT_SOURCE_DIR}/${_line}")
    endif()
  endforeach()
  set(${var} ${_sources} PARENT_SCOPE)
endfunction()

# mem_read_fp_flags(<var> <kind>): the flags of one line of the flags file.
function(mem_read_fp_flags var kind)
  set(_file "${PROJECT_SOURCE_DIR}/signal/strict_fp_flags.txt")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
  file(STRINGS "${_file}" _line REGEX "^${kind}:")
  string(REGEX REPLACE "^${kind}:" "" _line "${_line}")
  separate_arguments(_flags UNIX_COMMAND "${_line}")
  if(NOT _flags)
    message(FATAL_ERROR "${_file} has no line '${kind}: ...'")
  endif()
  set(${var} ${_flags} PARENT_SCOPE)
endfunction()

# mem_read_engine_library(<var> <key>): the value of one line of the engine
# library's recipe as a list, {major} replaced by the release's major number.
# The line must be there; its value may be empty.
function(mem_read_engine_library var key)
  set(_file "${PROJECT_SOURCE_DIR}/engine/engine_library.txt")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
  file(STRINGS "${_file}" _line REGEX "^${key}:")
  if(NOT _line)
    message(FATAL_ERROR "${_file} has no line '${key}: ...'")
  endif()
  string(REGEX REPLACE "^${key}: *" "" _line "${_line}")
  string(REPLACE "{major}" "${PROJECT_VERSION_MAJOR}" _line "${_line}")
  separate_arguments(_values UNIX_COMMAND "${_line}")
  set(${var} ${_values} PARENT_SCOPE)
endfunction()

mem_read_fp_flags(MEM_STRICT_FP_GNU gnu)
mem_read_fp_flags(MEM_STRICT_FP_MSVC msvc)
mem_read_fp_flags(MEM_REFUSED_FP_FLAGS refused)

# mem_check_fp_flags(<what> <flags>): stops if <flags> (a command line) holds
# a flag that would change the floating-point results.
function(mem_check_fp_flags what flags)
  separate_arguments(_given UNIX_COMMAND "${flags}")
  foreach(_flag IN LISTS MEM_REFUSED_FP_FLAGS)
    if(_flag IN_LIST _given)
      message(FATAL_ERROR "${what} has '${_flag}', which changes floating-point results; remove it")
    endif()
  endforeach()
endfunction()

mem_read_source_list(MEM_ENGINE_SOURCES engine/engine_sources.txt)
mem_read_source_list(MEM_MODULE_SOURCES mex/module_sources.txt)
mem_read_source_list(MEM_MEMFIT_MODULE_SOURCES mex/memfit_sources.txt)
mem_read_source_list(MEM_POOLED_MODULE_SOURCES mex/mem_pooled_sources.txt)
