# The desktop entry's Exec and TryExec for install prefixes that need quoting
# and escaping; each entry must also pass desktop-file-validate when it is
# installed. Run: cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<folder> -P <this file>
include(${SOURCE_DIR}/cmake/desktop_entry.cmake)
find_program(VALIDATE desktop-file-validate)

# executable | Exec value in the file | TryExec value in the file
set(cases
  [=[/opt/vellomar/bin/vellomar|"/opt/vellomar/bin/vellomar"|/opt/vellomar/bin/vellomar]=]
  [=[/home/u/my apps/bin/vellomar|"/home/u/my apps/bin/vellomar"|/home/u/my apps/bin/vellomar]=]
  [=[/tmp/a"b$c`d%e/bin/vellomar|"/tmp/a\\"b\\$c\\`d%%e/bin/vellomar"|/tmp/a"b$c`d%e/bin/vellomar]=]
  [=[/tmp/back\slash/bin/vellomar|"/tmp/back\\\\slash/bin/vellomar"|/tmp/back\\slash/bin/vellomar]=])

set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 executable)
  list(GET fields 1 exec)
  list(GET fields 2 try_exec)
  math(EXPR n "${n} + 1")
  set(entry "${WORK_DIR}/entry-${n}.desktop")
  vellomar_write_desktop_entry(${SOURCE_DIR}/packaging/com.vellomar.desktop.desktop.in "${entry}" "${executable}")
  file(READ "${entry}" text)
  foreach(line "Exec=${exec}" "TryExec=${try_exec}" "Version=1.4" "Categories=Office;")
    string(FIND "${text}" "\n${line}\n" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${executable}: no line ${line} in\n${text}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} "${entry}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "")
      message(SEND_ERROR "${executable}: desktop-file-validate says: ${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} desktop entry checks failed")
endif()
