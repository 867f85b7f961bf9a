# Run by cpack once the packages' files are staged: Debian ships manual pages
# compressed, without a time stamp or a file name in the gzip header.
file(GLOB_RECURSE ZEL_STAGED LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER ZEL_STAGED INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS ZEL_STAGED)
  execute_process(COMMAND gzip -9n "${page}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}: ${result}")
  endif()
endforeach()
