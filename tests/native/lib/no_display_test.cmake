# The product executable started where there is no display: it says so on
# stderr and ends with status 1, not by a signal, and leaves nothing in the
# home and runtime folders it was given.
# Run: cmake -DEXECUTABLE=<vellomar> -DWORK_DIR=<folder> -P <this file>
set(home "${WORK_DIR}/home")
set(runtime "${WORK_DIR}/runtime")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${home}" "${runtime}")

foreach(variable DISPLAY WAYLAND_DISPLAY GDK_BACKEND XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME)
  unset(ENV{${variable}})
endforeach()
set(ENV{HOME} "${home}")
# Without WAYLAND_DISPLAY a Wayland client still tries the default socket in
# the runtime folder: this one has none.
set(ENV{XDG_RUNTIME_DIR} "${runtime}")

execute_process(COMMAND "${EXECUTABLE}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)

set(failures "")
# A number is an exit status; a signal or a timeout comes back as text.
if(NOT status STREQUAL "1")
  string(APPEND failures "ended with \"${status}\", not status 1\n")
endif()
string(FIND "\n${err}" "\nrunning the application failed: cannot open the display\n" at)
if(at EQUAL -1)
  string(APPEND failures "no line \"running the application failed: cannot open the display\" on stderr\n")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true "${home}/*" "${runtime}/*")
if(left)
  string(APPEND failures "left behind: ${left}\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}stderr was:\n${err}")
endif()
