# Installs the build into a scratch prefix, then configures, builds and runs
# an application that finds the library with find_package(Quenta5) (run
# without LD_LIBRARY_PATH: the build tree's rpath finds the library), builds
# the README's example exactly as the README says, with pkg-config, and runs
# the installed q5.
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f lib/libquenta5.so lib/pkgconfig/quenta5.pc lib/cmake/Quenta5/Quenta5Config.cmake include/quenta5/d4all.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/consumer -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK}/consumer/consumer
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer failed: ${rc}")
endif()

# The README's example, built with the command the README gives.
file(READ ${README} readme)
string(FIND "${readme}" "## A short example" at)
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "```c\n" start)
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 readme)
string(FIND "${readme}" "\n```" end)
string(SUBSTRING "${readme}" 0 ${end} example)
string(REGEX MATCH "`cc example.c [^`]*`" command "${readme}")
string(REGEX REPLACE "^`|`$" "" command "${command}")
if(NOT command)
  message(FATAL_ERROR "the README names no command that builds its example")
endif()
file(MAKE_DIRECTORY ${WORK}/example)
file(WRITE ${WORK}/example/example.c "${example}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig sh -c "${command}"
                WORKING_DIRECTORY ${WORK}/example RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's example does not build with: ${command}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ./a.out
                WORKING_DIRECTORY ${WORK}/example RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Alice +12.50")
  message(FATAL_ERROR "the README's example failed: ${rc} ${out}")
endif()

# pkg-config's paths follow the prefix the tree was installed under.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                        pkg-config --variable=includedir quenta5
                OUTPUT_VARIABLE includedir OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH "${includedir}" includedir)
file(REAL_PATH "${prefix}/include" want)
if(NOT includedir STREQUAL want)
  message(FATAL_ERROR "pkg-config says includedir=${includedir}, not ${want}")
endif()

# The tool and the manual pages beside the library; q5 finds the library by
# its rpath.
if(EXISTS ${BUILD}/tools/q5)
  foreach(f bin/q5 share/man/man1/q5.1 share/man/man1/listmig.1)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/q5 info people.dbf
                  WORKING_DIRECTORY ${WORK}/example RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "UPPER\\(NAME\\)")
    message(FATAL_ERROR "the installed q5 failed: ${rc} ${out}")
  endif()
endif()
