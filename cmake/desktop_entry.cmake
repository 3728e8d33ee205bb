# Writes the desktop entry for an executable at an install-time path, quoted
# and escaped by the Desktop Entry Specification's rules, so any prefix
# (spaces, quotes, "$", "%", backslashes) gives an entry desktops can launch.
# Run at install time: install(CODE) includes this file.

# A string value: backslashes doubled, and the control characters the
# specification names written as escapes.
function(vellomar_desktop_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# An Exec program: one double-quoted argument, in which '"', '`', '$' and
# '\' take a backslash and '%' (a field code otherwise) is doubled; then
# escaped as any string value.
function(vellomar_desktop_exec out path)
  string(REPLACE "\\" "\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  vellomar_desktop_string(value "\"${quoted}\"")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(vellomar_write_desktop_entry template destination executable)
  file(READ "${template}" entry)
  vellomar_desktop_exec(exec "${executable}")
  vellomar_desktop_string(try_exec "${executable}")
  string(REPLACE "@EXEC@" "${exec}" entry "${entry}")
  string(REPLACE "@TRYEXEC@" "${try_exec}" entry "${entry}")
  file(WRITE "${destination}" "${entry}")
endfunction()
