# cmake -P check_rfc2822_date.cmake
# The changelog's date against GNU date's own: a wrong day of the week is an error to Debian's
# checks. The rows cross the rules that trip a hand-made calendar: January and February of
# leap and century years, the first and last days of the year, days with a leading zero.
include(${CMAKE_CURRENT_LIST_DIR}/rfc2822_date.cmake)
set(failures 0)
foreach(date 2025-12-22 2024-02-29 2024-03-01 2023-01-05 2023-08-09 2000-02-29 2000-03-01
             1900-02-28 1900-03-01 2100-03-01 1999-12-31 2026-01-01)
  ravo_rfc2822_date(${date} ours)
  execute_process(COMMAND date -u -R -d "${date} 00:00:00" OUTPUT_VARIABLE expected
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT ours STREQUAL expected)
    message(SEND_ERROR "${date}: made '${ours}', date -R says '${expected}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} dates wrong")
endif()
