# cpack -G DEB, in a build configured with -DCMAKE_INSTALL_PREFIX=/usr, makes
# one Debian package per install component: libzelimage1 (the runtime library,
# named after its soname), libzelimage-dev and zelimage (the tool).

# The newest entry of the Debian changelog names the package version.
set(ZEL_DEB_DIR ${PROJECT_SOURCE_DIR}/cmake/deb)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEL_DEB_DIR}/changelog)
file(STRINGS ${ZEL_DEB_DIR}/changelog ZEL_DEB_NEWEST LIMIT_COUNT 1)
if(NOT ZEL_DEB_NEWEST MATCHES "^zelimage \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/deb/changelog: the newest entry (${ZEL_DEB_NEWEST}) "
    "is not a release of ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
execute_process(COMMAND gzip -9n
  INPUT_FILE ${ZEL_DEB_DIR}/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  RESULT_VARIABLE ZEL_GZIP_RESULT)
if(NOT ZEL_GZIP_RESULT EQUAL 0)
  message(FATAL_ERROR "gzip failed on cmake/deb/changelog: ${ZEL_GZIP_RESULT}")
endif()

set(ZEL_DEB_PACKAGES development:libzelimage-dev)
if(BUILD_SHARED_LIBS)
  list(APPEND ZEL_DEB_PACKAGES runtime:libzelimage1)
endif()
if(ZEL_BUILD_TOOLS)
  list(APPEND ZEL_DEB_PACKAGES tool:zelimage)
endif()
set(CPACK_COMPONENTS_ALL)
foreach(entry IN LISTS ZEL_DEB_PACKAGES)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  # Only component installs, as cpack makes, carry these files.
  install(FILES ${ZEL_DEB_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME zelimage)
set(CPACK_PACKAGE_VENDOR "zelImage developers")
set(CPACK_PACKAGE_CONTACT "zelImage developers <maintainers@zelimage.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zelimage)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from what the binaries link; the tool finds the library
# of its own build, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebCompressManPages.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
set(CPACK_ZEL_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(ZEL_DEB_ABOUT
  "zelImage recognises, decodes and encodes raster images for a host application,"
  "which hands over every byte through stream callbacks and owns every pixel"
  "buffer. It reads BMP, GIF, PNG, animated PNG, JPEG and its own KVB container,"
  "writes BMP, PNG, JPEG and raw data, optionally wrapped in KVB, and reduces"
  "PNG images to 8-bit palettes.")
string(JOIN "\n" ZEL_DEB_ABOUT ${ZEL_DEB_ABOUT})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader cache is refreshed by libc's trigger (cpack adds ldconfig calls
# to the maintainer scripts as well).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZEL_DEB_DIR}/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "raster image decoding and encoding library on host streams\n${ZEL_DEB_ABOUT}\n\nThis package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "raster image decoding and encoding library on host streams - development\n${ZEL_DEB_ABOUT}\n\nThis package contains the header, the CMake package and the pkg-config\nfiles.")
if(BUILD_SHARED_LIBS)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
else()
  # A static host links the image libraries itself.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libpng-dev, libjpeg62-turbo-dev, libgif-dev, libimagequant-dev, zlib1g-dev")
endif()

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "inspect, convert, wrap and split raster images\nzelimage is the command-line host of the zelImage library. It prints what\nan image holds (also as JSON), converts between BMP, PNG, JPEG and raw\ndata, wraps images in the KVB container and unwraps them, writes every\nframe of an animation as PNG and reduces PNG images to 8-bit palettes.")
if(BUILD_SHARED_LIBS)
  set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
endif()

include(CPack)
