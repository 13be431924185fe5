# cmake -DSERVER=wogenzorn-server -DTEMPLATE=wogenzorn-server.6.in -DOUTPUT=wogenzorn-server.6 -P server-manual.cmake
#
# Puts the option lines of `wogenzorn-server --help` into the manual, as roff text in no-fill mode.

# A sanitizer build of the server reports leaks at exit, which are not this text's business.
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND ${SERVER} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SERVER} --help failed: ${status}")
endif()

# From the first option line to the end.
string(FIND "${usage}" "\n  -" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${SERVER} --help lists no option")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${usage}" ${start} -1 options)
string(REGEX REPLACE "\n+$" "" options "${options}")

# roff: a backslash is \e, a hyphen in an option is \-, and a line must not begin with a control
# character (the lines are indented, but the guard costs nothing).
string(REPLACE "\\" "\\e" options "${options}")
string(REPLACE "-" "\\-" options "${options}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" options "${options}")

file(READ ${TEMPLATE} manual)
string(REPLACE "@WOGENZORN_SERVER_OPTIONS@" "${options}" manual "${manual}")
file(WRITE ${OUTPUT}.tmp "${manual}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
