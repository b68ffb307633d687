# Runs the configure-time check of the web-address build settings on a table of addresses, each in
# a CMake process of its own (a rejected address stops its process). Run with -P.
set(cases
  "|ok"
  "https://www.example.com/|ok"
  "http://example.com|ok"
  "HTTPS://shop.example.org:8080/tones?x=1#top|ok"
  "ftp://example.com/|bad"
  "www.example.com|bad"
  "https://|bad"
  "https://exa mple.com/|bad"
  "https://example.com/a\"b|bad"
  "https://example.com/a\\b|bad"
  "https://-example.com/|bad"
  "https://example..com/|bad"
  "https://example.com:http/|bad"
  "javascript:alert(1)|bad"
  "see https://example.com/|bad")

set(probe "${CMAKE_CURRENT_BINARY_DIR}/web_address_probe.cmake")
file(WRITE "${probe}" "include(\"${CMAKE_CURRENT_LIST_DIR}/../../cmake/WebAddress.cmake\")\nvantor2_check_web_address(VANTOR2_SHOP_URL \"\${address}\")\n")

set(failures 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} address)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  if(NOT expected MATCHES "^(ok|bad)$")
    message(FATAL_ERROR "Malformed case '${case}'")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-Daddress=${address}" -P "${probe}"
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(expected STREQUAL "ok" AND NOT result EQUAL 0)
    message(SEND_ERROR "'${address}' was rejected: ${error}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "bad" AND (result EQUAL 0 OR NOT error MATCHES "VANTOR2_SHOP_URL"))
    message(SEND_ERROR "'${address}' was not rejected with a message naming the setting")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE "${probe}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} address(es) handled wrongly")
endif()
