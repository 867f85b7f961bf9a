# Read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_ZEL_INSTALL_PREFIX STREQUAL "/usr")
  # Only a /usr build puts the library in the multiarch directory.
  message(FATAL_ERROR "Debian packages come from a build configured with "
    "-DCMAKE_INSTALL_PREFIX=/usr (this one has ${CPACK_ZEL_INSTALL_PREFIX})")
endif()
