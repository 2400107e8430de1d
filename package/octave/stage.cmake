# Lays out the Octave package tree and packs it:
#   cmake -DSOURCE_DIR=... -DSTAGE_DIR=... -DARCHIVE=... -DDESCRIPTION=... -P stage.cmake
# STAGE_DIR is wiped first, so a file removed from the sources never lingers.
foreach(_var SOURCE_DIR STAGE_DIR ARCHIVE DESCRIPTION)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "stage.cmake needs -D${_var}=...")
  endif()
endforeach()

set(_here "${SOURCE_DIR}/package/octave")
get_filename_component(_name "${STAGE_DIR}" NAME)
file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}/inst" "${STAGE_DIR}/src")

file(COPY "${DESCRIPTION}" "${_here}/INDEX" "${_here}/NEWS" "${_here}/post_install.m"
               "${SOURCE_DIR}/COPYING"
     DESTINATION "${STAGE_DIR}")
file(COPY "${SOURCE_DIR}/mex/mem.m" "${SOURCE_DIR}/mex/memfit.m" "${SOURCE_DIR}/mex/mem_pooled.m"
     DESTINATION "${STAGE_DIR}/inst")
# The examples the help files point to, on the path once the package is loaded.
file(GLOB _examples "${SOURCE_DIR}/examples/*.m")
file(COPY ${_examples} DESTINATION "${STAGE_DIR}/inst")
file(COPY "${_here}/Makefile" DESTINATION "${STAGE_DIR}/src")

# The engine's and the modules' sources in the tree's layout, so that their
# includes resolve the same way, with the lists, the flags and the engine
# library's recipe the Makefile reads; the host layer for tests stays out.
set(_lists engine/engine_sources.txt mex/module_sources.txt mex/memfit_sources.txt mex/mem_pooled_sources.txt)
set(_sources "")
foreach(_list IN LISTS _lists)
  file(STRINGS "${SOURCE_DIR}/${_list}" _lines REGEX "^[^#]")
  list(APPEND _sources ${_lines})
endforeach()
list(REMOVE_DUPLICATES _sources)
file(GLOB _headers RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/signal/*.h" "${SOURCE_DIR}/framework/*.h" "${SOURCE_DIR}/engine/*.h"
     "${SOURCE_DIR}/mex/*.h")
foreach(_file IN LISTS _sources _headers _lists ITEMS signal/strict_fp_flags.txt engine/engine_library.txt)
  get_filename_component(_dir "${_file}" DIRECTORY)
  file(COPY "${SOURCE_DIR}/${_file}" DESTINATION "${STAGE_DIR}/src/${_dir}")
endforeach()

get_filename_component(_parent "${STAGE_DIR}" DIRECTORY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${ARCHIVE}" "${_name}"
                WORKING_DIRECTORY "${_parent}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not write ${ARCHIVE}")
endif()
