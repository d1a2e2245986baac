# Installs the build into a staging folder (DESTDIR) and imports the quenta5
# package from the interpreter's site directory there, with the library from
# its installed place: the package works as cmake --install lays it out.
#   cmake -DBUILD=<build> -DWORK=<folder> -DPYTHON=<python> -DSITE=<site dir>
#         -DLIBDIR=<installed library dir> -P check_install.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK}/stage ${CMAKE_COMMAND} --install ${BUILD}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}${err}")
endif()
set(site ${WORK}/stage${SITE})
foreach(f __init__.py errors.py __init__.pyi py.typed)
  if(NOT EXISTS ${site}/quenta5/${f})
    message(FATAL_ERROR "not installed: ${site}/quenta5/${f}")
  endif()
endforeach()
set(script "
import os, quenta5
assert quenta5.__file__.startswith(os.environ['Q5_STAGE']), quenta5.__file__
with quenta5.create('installed', [('NAME', 'C', 10)], tags=[{'name': 'NAME', 'expr': 'NAME'}]) as t:
    t.append(NAME='checked')
    assert t.seek('NAME', 'checked').recno == 1
    t.check()
print('installed package works')
")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${site} LD_LIBRARY_PATH=${WORK}/stage${LIBDIR}
                        Q5_STAGE=${WORK}/stage PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c "${script}"
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed package does not work: ${out}${err}")
endif()
message(STATUS "${out}")
file(REMOVE_RECURSE ${WORK})
