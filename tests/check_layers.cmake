# Every call between the engine's modules goes down the layers (core, file,
# data, expr, index, relate, report): no module's objects refer to a function
# or object that only a module above it defines, apart from the declared
# seams below. LIST names each module's object files (module=objects).
#
# The seams: the table code calls the table-to-index code of the index module
# (d4index_*, declared in data/d4dataint.h) and pack rebuilds the indexes
# (d4reindex).
set(seams
  "q5_data:d4index_[a-z_]+"
  "q5_data:d4reindex")

file(STRINGS ${LIST} lines)
set(modules "")
foreach(line ${lines})
  if(line MATCHES "^([^=]+)=(.*)$")
    set(m ${CMAKE_MATCH_1})
    set(objects_${m} ${CMAKE_MATCH_2})
    list(APPEND modules ${m})
  endif()
endforeach()

# Every layer is there, in this order (report, the top, above relate).
set(expected q5_core q5_file q5_data q5_expr q5_index q5_relate q5_report)
if(NOT modules STREQUAL expected)
  message(FATAL_ERROR "the layers are ${modules}, expected ${expected}")
endif()

# Who defines what: the lowest module that defines a symbol.
set(rank 0)
foreach(m ${modules})
  set(rank_${m} ${rank})
  math(EXPR rank "${rank} + 1")
  execute_process(COMMAND ${NM} -g -P --defined-only ${objects_${m}}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on the objects of ${m}")
  endif()
  string(REPLACE "\n" ";" syms "${out}")
  foreach(s ${syms})
    if(s MATCHES "^([^ ]+) [A-Za-z] " AND NOT DEFINED def_${CMAKE_MATCH_1})
      set(def_${CMAKE_MATCH_1} ${m})
    endif()
  endforeach()
endforeach()

set(wrong "")
foreach(m ${modules})
  execute_process(COMMAND ${NM} -u -P ${objects_${m}} OUTPUT_VARIABLE out)
  string(REPLACE "\n" ";" syms "${out}")
  foreach(s ${syms})
    if(NOT s MATCHES "^([^ ]+) U")
      continue()
    endif()
    set(sym ${CMAKE_MATCH_1})
    if(NOT DEFINED def_${sym})
      continue()  # the system's
    endif()
    set(owner ${def_${sym}})
    if(rank_${owner} GREATER rank_${m})
      set(allowed FALSE)
      foreach(seam ${seams})
        if("${m}:${sym}" MATCHES "^${seam}$")
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        list(APPEND wrong "${m} uses ${sym} of ${owner}")
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES wrong)
if(wrong)
  string(REPLACE ";" "\n " wrong "${wrong}")
  message(FATAL_ERROR "calls up the layers:\n ${wrong}")
endif()
list(LENGTH modules n)
message(STATUS "${n} modules call only down the layers")
