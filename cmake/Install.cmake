# What `cmake --install` puts where, the CMake package and the pkg-config
# files a host builds against, and the CPack packages: a .deb from the native
# build, a zip from the Win32 one.
#
#   bin/                   viewport (Win32: also the DLLs)
#   lib/                   librastrum.so, libcycle.so, libfacetry.so,
#                          libhostrt.so, libplatform.so, libplatform_x11.so
#                          (viewport's X11 backend) (Win32: the import
#                          libraries and the .def files of the three modules)
#   lib/cmake/rastrum/     rastrumConfig.cmake: find_package(rastrum CONFIG)
#   lib/pkgconfig/         rastrum.pc, rastrum-platform.pc, rastrum-hostrt.pc
#   include/rastrum/       rastrum.h, hostapi/hostapi.h, hostrt/hostrt.h,
#                          platform/*.h (off-screen platform only)
#   share/rastrum/scenes/  the sample scene (Win32: bin/scenes/)
#   share/doc/rastrum/     README.md, the viewport guide
#   share/man/man1/        viewport.1
#
# Libraries find one another through RPATH $ORIGIN, viewport finds them
# through $ORIGIN/../lib, so a tree installed anywhere, or moved, works as it
# is. The host runtime's loader opens a bare module name as dlopen does, from
# the RUNPATH of libhostrt.so first: beside it, where every module is.
include(CMakePackageConfigHelpers)

set(RASTRUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rastrum)
if(WIN32)
  set(RASTRUM_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(RASTRUM_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
endif()

# ---- targets --------------------------------------------------------------------
# rastrum::driver (the driver and its header), rastrum::hostapi (the plug-in
# interface, for plug-in authors), rastrum::hostrt (the host runtime, for
# hosts), rastrum::cycle and rastrum::facetry (the plug-in modules, loaded at
# run time), and on Linux rastrum::platform (the off-screen window system the
# modules share; hosts use it to make windows and read the screen back).
set_target_properties(rastrum PROPERTIES EXPORT_NAME driver)
set(rastrum_installed rastrum hostapi hostrt cycle facetry)
if(NOT WIN32)
  # On Win32 the platform layer is a static library inside each module.
  list(APPEND rastrum_installed platform platform_headers)
endif()
install(TARGETS ${rastrum_installed} EXPORT rastrumTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(TARGETS viewport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET platform_x11)
  # viewport's own backend for a window on the X display (viewport view).
  install(TARGETS platform_x11 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
file(RELATIVE_PATH rastrum_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH rastrum_bin_to_data ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/rastrum)
if(NOT WIN32)
  set_target_properties(viewport PROPERTIES INSTALL_RPATH "$ORIGIN/${rastrum_bin_to_lib}")
  # Where the installed viewport looks for the modules and the sample scene
  # when they are not beside it (as they are in the build tree).
  target_compile_definitions(viewport PRIVATE
    VIEWPORT_INSTALLED_MODULES="${rastrum_bin_to_lib}"
    VIEWPORT_INSTALLED_DATA="${rastrum_bin_to_data}")
  install(FILES ${PROJECT_SOURCE_DIR}/host/viewport/scenes/sample.obj
          DESTINATION ${CMAKE_INSTALL_DATADIR}/rastrum/scenes)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/host/viewport/scenes/sample.obj
          DESTINATION ${CMAKE_INSTALL_BINDIR}/scenes)
  # For other toolchains, which make their own import libraries from them.
  install(FILES ${PROJECT_SOURCE_DIR}/driver/rastrum.def ${PROJECT_SOURCE_DIR}/plugins/cycle/cycle.def
                ${PROJECT_SOURCE_DIR}/plugins/facetry/facetry.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# ---- headers --------------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/driver/include/rastrum.h DESTINATION ${RASTRUM_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/hostapi/include/
                  ${PROJECT_SOURCE_DIR}/host/runtime/include/
        DESTINATION ${RASTRUM_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
          DESTINATION ${RASTRUM_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endif()

# ---- CMake package --------------------------------------------------------------
install(EXPORT rastrumTargets NAMESPACE rastrum:: DESTINATION ${RASTRUM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rastrumConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/rastrumConfig.cmake
  INSTALL_DESTINATION ${RASTRUM_CMAKE_DIR}
  PATH_VARS RASTRUM_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/rastrumConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/rastrumConfig.cmake
              ${CMAKE_BINARY_DIR}/package/rastrumConfigVersion.cmake
        DESTINATION ${RASTRUM_CMAKE_DIR})

# ---- pkg-config -----------------------------------------------------------------
# Relocatable: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH rastrum_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" rastrum_pc_to_prefix "${rastrum_pc_to_prefix}")
set(rastrum_pc_files rastrum rastrum-hostrt)
if(NOT WIN32)
  list(APPEND rastrum_pc_files rastrum-platform)
endif()
foreach(pc ${rastrum_pc_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# ---- packages -------------------------------------------------------------------
set(CPACK_PACKAGE_NAME rastrum)
set(CPACK_PACKAGE_VENDOR "rastrum")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Software display driver and plug-ins for 3D hosts, with their host runtime and viewport")
set(CPACK_PACKAGE_DESCRIPTION
    "rastrum draws a host's viewports for a 256-colour palette display; cycle reads .CYC \
colour-cycling bitmaps and facetry imports Wavefront .OBJ scenes. With the host runtime, \
the headers, a CMake package and pkg-config files for host developers, and viewport.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME rastrum-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "rastrum developers <rastrum@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # Dependencies on the Debian libraries the binaries use, from dpkg-shlibdeps;
  # the package's own libraries are found in the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
endif()
include(CPack)
