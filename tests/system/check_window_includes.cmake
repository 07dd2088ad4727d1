# cmake -DSOURCE_DIR=<tree> -DUNITS=<a;b;...> -P check_window_includes.cmake
# Fails when the window folders include each other's headers in a cycle:
# folder A includes a header of folder B, and B (directly or through other
# folders) one of A's. Each folder is a unit (a library) of its own. Only
# #include "..." lines of the folders' *.cpp and *.h files count; a header
# name found in no folder (a library's) is no edge.
cmake_policy(VERSION 3.22)
if(NOT SOURCE_DIR OR NOT UNITS)
  message(FATAL_ERROR "SOURCE_DIR and UNITS are needed")
endif()

# The folder of every header of the folders.
foreach(unit ${UNITS})
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${unit})
    message(FATAL_ERROR "no folder ${SOURCE_DIR}/${unit}")
  endif()
  file(GLOB headers RELATIVE ${SOURCE_DIR}/${unit} ${SOURCE_DIR}/${unit}/*.h)
  foreach(header ${headers})
    if(DEFINED unit_of_${header})
      message(FATAL_ERROR "${header} is in ${unit_of_${header}} and in ${unit}: its includes are ambiguous")
    endif()
    set(unit_of_${header} ${unit})
  endforeach()
  file(GLOB files_${unit} ${SOURCE_DIR}/${unit}/*.cpp ${SOURCE_DIR}/${unit}/*.h)
endforeach()

# Edges: unit -> unit whose header one of its files includes, with the first
# such include as the reason.
foreach(unit ${UNITS})
  set(edges_${unit})
  foreach(file ${files_${unit}})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      get_filename_component(name ${name} NAME)
      if(NOT DEFINED unit_of_${name})
        continue()
      endif()
      set(target ${unit_of_${name}})
      if(target STREQUAL unit OR target IN_LIST edges_${unit})
        continue()
      endif()
      list(APPEND edges_${unit} ${target})
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      set(why_${unit}_${target} "${shown} includes ${name}")
    endforeach()
  endforeach()
endforeach()

# What each unit reaches through its edges.
foreach(unit ${UNITS})
  set(reach_${unit})
  set(todo ${edges_${unit}})
  while(todo)
    list(POP_FRONT todo next)
    if(next IN_LIST reach_${unit})
      continue()
    endif()
    list(APPEND reach_${unit} ${next})
    list(APPEND todo ${edges_${next}})
  endwhile()
endforeach()

# An edge A -> B lies on a cycle when B reaches A.
set(cycle_edges)
foreach(unit ${UNITS})
  foreach(target ${edges_${unit}})
    if(unit IN_LIST reach_${target})
      list(APPEND cycle_edges "${unit} -> ${target}: ${why_${unit}_${target}}")
    endif()
  endforeach()
endforeach()
if(cycle_edges)
  list(JOIN cycle_edges "\n  " shown)
  message(FATAL_ERROR "window folders include each other in a cycle:\n  ${shown}")
endif()
foreach(unit ${UNITS})
  message(STATUS "${unit} includes headers of: ${edges_${unit}}")
endforeach()
