# mem.mex and memfit.mex for GNU Octave, built by mkoctfile from the same
# sources as the host-layer build. Octave's own mex.h is used; our host layer's
# lives in tests/host.
# A cross-build would find the build machine's mkoctfile, not the target's.
if(NOT MEM_BUILD_OCTAVE OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(MEM_MKOCTFILE mkoctfile)
if(NOT MEM_MKOCTFILE)
  message(STATUS "mkoctfile not found: mem.mex for Octave is not built "
                 "(install the Debian packages octave and octave-dev: scripts/setup.sh)")
  return()
endif()
if(NOT MEM_MODULE_SOURCES)
  message(STATUS "MEM_MODULE_SOURCES is empty: mem.mex for Octave is not built")
  return()
endif()

file(GLOB_RECURSE _mem_oct_headers CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/signal/*.h" "${PROJECT_SOURCE_DIR}/signal/*.hpp"
  "${PROJECT_SOURCE_DIR}/framework/*.h" "${PROJECT_SOURCE_DIR}/framework/*.hpp"
  "${PROJECT_SOURCE_DIR}/framework/*.cpp"
  "${PROJECT_SOURCE_DIR}/engine/*.h" "${PROJECT_SOURCE_DIR}/engine/*.cpp"
  "${PROJECT_SOURCE_DIR}/mex/*.h" "${PROJECT_SOURCE_DIR}/mex/*.hpp"
  "${PROJECT_SOURCE_DIR}/mex/*.cpp")

# mkoctfile takes its compiler flags from CXXFLAGS; keep Octave's and add ours.
# Without the strict floating-point flags the compiler may fuse multiply-adds
# and the spectra would differ from the reference arithmetic.
execute_process(COMMAND "${MEM_MKOCTFILE}" -p CXXFLAGS
  OUTPUT_VARIABLE _mem_oct_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _mem_oct_rc)
if(NOT _mem_oct_rc EQUAL 0)
  set(_mem_oct_cxxflags "-g -O2")
endif()
mem_check_fp_flags("mkoctfile's CXXFLAGS (${_mem_oct_cxxflags})" "${_mem_oct_cxxflags}")
# The flags of the engine library's recipe and the floating-point flags.
mem_read_engine_library(_mem_recipe_cxxflags cxxflags)
list(JOIN _mem_recipe_cxxflags " " _mem_recipe_cxxflags)
list(JOIN MEM_STRICT_FP_GNU " " _mem_oct_strict_fp)
string(APPEND _mem_oct_cxxflags " ${_mem_recipe_cxxflags} ${_mem_oct_strict_fp}")
# mkoctfile compiles and links with the build's own compiler (it takes CXX
# from the environment), named explicitly: a Clang build's modules are then
# Clang's code, as the tests expect. Left to the environment, the name would
# change between configures (CMake sets CXX to its compiler, /usr/bin/c++,
# during the first one only; mkoctfile's own is g++), and CMake deletes the
# output of every rule whose command changed: a second configure, such as
# scripts/package.sh's, would remove the engine library the modules load.
set(_mem_oct_env "CXX=${CMAKE_CXX_COMPILER}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_mem_oct_env} "${MEM_MKOCTFILE}" -p CXX
  OUTPUT_VARIABLE _mem_oct_cxx OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(_mem_oct_cxx UNIX_COMMAND "${_mem_oct_cxx}")
# The recipe's flags for compilers that take them (-fno-gnu-unique: GCC's).
mem_read_engine_library(_mem_if_taken cxxflags_if_taken)
foreach(_flag IN LISTS _mem_if_taken)
  execute_process(COMMAND ${_mem_oct_cxx} ${_flag} -fsyntax-only -x c++ -
    INPUT_FILE /dev/null RESULT_VARIABLE _mem_oct_flag_rc OUTPUT_QUIET ERROR_QUIET)
  if(_mem_oct_flag_rc EQUAL 0)
    string(APPEND _mem_oct_cxxflags " ${_flag}")
  endif()
endforeach()

# The engine library both modules link, built with Octave's compiler and
# flags beside the modules, as engine/engine_library.txt describes.
if(WIN32)
  set(_mem_engine_system windows)
elseif(APPLE)
  set(_mem_engine_system darwin)
else()
  set(_mem_engine_system linux)
endif()
foreach(_key file link_name link rpath implib)
  mem_read_engine_library(_mem_engine_${_key} ${_mem_engine_system}_${_key})
endforeach()
foreach(_key defines cxxflags libs)
  mem_read_engine_library(_mem_engine_own_${_key} engine_${_key})
endforeach()
mem_read_engine_library(_mem_module_libs module_libs)
string(REPLACE "{file}" "${_mem_engine_file}" _mem_engine_link "${_mem_engine_link}")
string(REPLACE "{implib}" "${CMAKE_BINARY_DIR}/${_mem_engine_implib}" _mem_engine_link "${_mem_engine_link}")
# mkoctfile hands its link line to a shell, which must not expand $ORIGIN.
string(REPLACE "$" "\\$" _mem_module_rpath "${_mem_engine_rpath}")
set(MEM_OCTAVE_ENGINE "${CMAKE_BINARY_DIR}/${_mem_engine_file}" CACHE INTERNAL "Octave modules' engine library")
set(_mem_engine_workdir "${CMAKE_CURRENT_BINARY_DIR}/octave_engine")
file(MAKE_DIRECTORY "${_mem_engine_workdir}")
list(JOIN _mem_engine_own_cxxflags " " _mem_engine_own_cxxflags)
set(_mem_engine_cxxflags "${_mem_oct_cxxflags} ${_mem_engine_own_cxxflags}")
set(_mem_engine_objects "")
foreach(_src IN LISTS MEM_ENGINE_SOURCES)
  get_filename_component(_stem "${_src}" NAME_WE)
  set(_obj "${_mem_engine_workdir}/${_stem}.o")
  add_custom_command(
    OUTPUT "${_obj}"
    COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${_mem_engine_cxxflags}" ${_mem_oct_env}
            "${MEM_MKOCTFILE}" -c
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
            ${_mem_engine_own_defines} "-I${PROJECT_SOURCE_DIR}" "${_src}" -o "${_obj}"
    DEPENDS "${_src}" ${_mem_oct_headers}
    WORKING_DIRECTORY "${_mem_engine_workdir}"
    COMMENT "Compiling ${_stem}.cpp of the engine for Octave with mkoctfile"
    VERBATIM)
  list(APPEND _mem_engine_objects "${_obj}")
endforeach()
set(_mem_engine_commands
  COMMAND ${_mem_oct_cxx} ${_mem_engine_link} -o "${MEM_OCTAVE_ENGINE}" ${_mem_engine_objects}
          ${_mem_engine_own_libs})
if(_mem_engine_link_name)
  list(APPEND _mem_engine_commands
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${_mem_engine_file}" "${CMAKE_BINARY_DIR}/${_mem_engine_link_name}")
endif()
add_custom_command(
  OUTPUT "${MEM_OCTAVE_ENGINE}"
  ${_mem_engine_commands}
  DEPENDS ${_mem_engine_objects}
  COMMENT "Linking ${_mem_engine_file} for Octave's modules"
  VERBATIM)
add_custom_target(engine_octave ALL DEPENDS "${MEM_OCTAVE_ENGINE}")

# mem_octave_module(<name> <source>...): <name>.mex, linked to the engine
# library, and its help file <name>.m in the build folder, target <name>_mex.
# Each module has its own working folder: mkoctfile leaves its objects there,
# and the modules compile some units of the same name.
function(mem_octave_module name)
  set(_mex "${CMAKE_BINARY_DIR}/${name}.mex")
  set(_help "${CMAKE_BINARY_DIR}/${name}.m")
  set(_workdir "${CMAKE_CURRENT_BINARY_DIR}/octave_${name}")
  file(MAKE_DIRECTORY "${_workdir}")
  add_custom_command(
    OUTPUT "${_mex}" "${_help}"
    COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${_mem_oct_cxxflags}" ${_mem_oct_env}
            "${MEM_MKOCTFILE}" --mex
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
            "-I${PROJECT_SOURCE_DIR}"
            -o "${_mex}"
            ${ARGN} "-L${CMAKE_BINARY_DIR}" ${_mem_module_libs} ${_mem_module_rpath}
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${name}.m" "${_help}"
    DEPENDS ${ARGN} ${_mem_oct_headers} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.m" "${MEM_OCTAVE_ENGINE}"
    WORKING_DIRECTORY "${_workdir}"
    COMMENT "Building ${name}.mex for Octave with mkoctfile"
    VERBATIM)
  add_custom_target(${name}_mex ALL DEPENDS "${_mex}" "${_help}")
  # The engine's own target builds it, once, before either module links it.
  add_dependencies(${name}_mex engine_octave)
endfunction()

set(MEM_OCTAVE_MEX "${CMAKE_BINARY_DIR}/mem.mex" CACHE INTERNAL "Octave module")
mem_octave_module(mem ${MEM_MODULE_SOURCES})

# memfit.mex: the fitted models and the order-selection criteria, a module of
# its own beside mem.mex, built with the same flags from its own source list.
set(MEM_OCTAVE_MEMFIT_MEX "${CMAKE_BINARY_DIR}/memfit.mex" CACHE INTERNAL "Octave memfit module")
mem_octave_module(memfit ${MEM_MEMFIT_MODULE_SOURCES})

# mem_pooled.mex: mem's spectrum of the models pooled over trials and the
# runs between NaNs, a module of its own from its own source list.
set(MEM_OCTAVE_POOLED_MEX "${CMAKE_BINARY_DIR}/mem_pooled.mex" CACHE INTERNAL "Octave mem_pooled module")
mem_octave_module(mem_pooled ${MEM_POOLED_MODULE_SOURCES})
