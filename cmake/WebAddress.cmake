# Checks a web address given as a build setting: empty, or a well-formed http or https address
# (a host name of letters, digits, dots and hyphens, an optional port, then an optional path,
# query or fragment without blanks, semicolons, quotes, backslashes or angle brackets). A bad one
# stops the configure step with a message that names the setting. Usable in script mode as well.
function(vantor2_check_web_address setting value)
  if(value STREQUAL "")
    return()
  endif()
  set(host "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
  set(rest "[^] \t\r\n;\"'<>\\\\`{}|^[]*")
  if(NOT value MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://${host}(:[0-9]+)?([/?#]${rest})?$")
    message(FATAL_ERROR "${setting} must be empty or a well-formed http or https address, not '${value}'.")
  endif()
endfunction()
