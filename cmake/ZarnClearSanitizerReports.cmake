# cmake -DFOLDER=<folder> -P ZarnClearSanitizerReports.cmake: empties the
# sanitizer report folder of a test run (see zarn_sanitizer_report_check),
# keeping the folder itself, which the tests' log_path names.
file(GLOB reports "${FOLDER}/*")
if(reports)
  file(REMOVE_RECURSE ${reports})
endif()
file(MAKE_DIRECTORY "${FOLDER}")
