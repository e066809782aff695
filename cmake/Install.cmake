# What `cmake --install` puts where, the CMake package and the pkg-config
# files a host builds against, and the CPack packages: a .deb from the native
# build, a zip from the Win32 one. The Debian packages proper are made by
# scripts/build-debs.sh from the three install components:
#
#   Runtime      LIBDIR/               librastrum.so.1, librastrum-hostrt.so.1,
#                                      librastrum-platform.so.1,
#                                      librastrum-platform-x11.so.1 (viewport's
#                                      X11 backend), each with its full version
#                LIBDIR/rastrum/       libcycle.so, libfacetry.so: the plug-in
#                                      modules (Win32: bin/, beside the DLLs)
#   Development  INCLUDEDIR/rastrum/   rastrum.h, hostapi/hostapi.h,
#                                      hostrt/*.h, platform/*.h (off-screen
#                                      platform only)
#                LIBDIR/               the unversioned links librastrum.so, ...
#                                      (Win32: the import libraries and the
#                                      .def files of the three modules)
#                LIBDIR/cmake/rastrum/ find_package(rastrum CONFIG)
#                LIBDIR/pkgconfig/     rastrum.pc, rastrum-platform.pc,
#                                      rastrum-hostrt.pc
#                RASTRUM_DOC_DIR/      README.md, docs/host-developers.md,
#                                      examples/
#   Viewport     BINDIR/               viewport
#                MANDIR/man1/          viewport.1
#                DATADIR/rastrum/      scenes/sample.obj (Win32: bin/scenes/)
#                RASTRUM_VIEWPORT_DOC_DIR/  docs/viewport.md and its pictures
#
# LIBDIR is GNUInstallDirs' (lib/<multiarch triplet> for the prefix /usr on
# Debian). With RASTRUM_INSTALL_RPATH, libraries find one another through
# RPATH $ORIGIN, the plug-ins through $ORIGIN/.., viewport through
# $ORIGIN/../LIBDIR (each after $ORIGIN, which serves the build tree), so a
# tree installed anywhere, or moved, works as it is.
# The host runtime's loader opens a bare module name from the plug-in folder
# beside itself first (LIBDIR/rastrum), then from its own folder, then as
# the system searches.
include(CMakePackageConfigHelpers)

set(RASTRUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rastrum)
# The plug-in modules' folder, relative to the libraries'.
set(RASTRUM_PLUGIN_FOLDER rastrum)
if(WIN32)
  set(RASTRUM_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(RASTRUM_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/${RASTRUM_PLUGIN_FOLDER})
endif()
target_compile_definitions(hostrt PRIVATE HOSTRT_PLUGIN_FOLDER="${RASTRUM_PLUGIN_FOLDER}")

# ---- targets --------------------------------------------------------------------
# rastrum::driver (the driver and its header), rastrum::hostapi (the plug-in
# interface, for plug-in authors), rastrum::hostrt (the host runtime, for
# hosts), rastrum::cycle and rastrum::facetry (the plug-in modules, loaded at
# run time), and on Linux rastrum::platform (the off-screen window system the
# modules share; hosts use it to make windows and read the screen back).
set_target_properties(rastrum PROPERTIES EXPORT_NAME driver)
set(rastrum_libraries rastrum hostapi hostrt)
if(NOT WIN32)
  # On Win32 the platform layer is a static library inside each module.
  list(APPEND rastrum_libraries platform platform_headers)
endif()
install(TARGETS ${rastrum_libraries} EXPORT rastrumTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(TARGETS cycle facetry EXPORT rastrumTargets
  RUNTIME DESTINATION ${RASTRUM_MODULE_DIR} COMPONENT Runtime
  LIBRARY DESTINATION ${RASTRUM_MODULE_DIR} COMPONENT Runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
if(RASTRUM_INSTALL_RPATH AND NOT WIN32)
  file(RELATIVE_PATH rastrum_plugins_to_lib ${CMAKE_INSTALL_FULL_LIBDIR}/${RASTRUM_PLUGIN_FOLDER}
       ${CMAKE_INSTALL_FULL_LIBDIR})
  # $ORIGIN first: the build tree, where everything lies beside them.
  set_target_properties(cycle facetry PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/${rastrum_plugins_to_lib}")
endif()

install(TARGETS viewport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Viewport)
if(TARGET platform_x11)
  # viewport's own backend for a window on the X display (viewport view).
  install(TARGETS platform_x11 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                                       NAMELINK_COMPONENT Development)
endif()
file(RELATIVE_PATH rastrum_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH rastrum_bin_to_plugins ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/${RASTRUM_PLUGIN_FOLDER})
file(RELATIVE_PATH rastrum_bin_to_data ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/rastrum)
if(NOT WIN32)
  if(RASTRUM_INSTALL_RPATH)
    set_target_properties(viewport PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/${rastrum_bin_to_lib}")
  endif()
  # What the installed viewport loads and where, when the modules and the
  # sample scene are not beside it (as they are in the build tree).
  target_compile_definitions(viewport PRIVATE
    VIEWPORT_DRIVER_FILE="$<TARGET_SONAME_FILE_NAME:rastrum>"
    VIEWPORT_INSTALLED_MODULES="${rastrum_bin_to_lib}"
    VIEWPORT_INSTALLED_PLUGINS="${rastrum_bin_to_plugins}"
    VIEWPORT_INSTALLED_DATA="${rastrum_bin_to_data}")
  install(FILES ${PROJECT_SOURCE_DIR}/host/viewport/scenes/sample.obj
          DESTINATION ${CMAKE_INSTALL_DATADIR}/rastrum/scenes COMPONENT Viewport)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/host/viewport/scenes/sample.obj
          DESTINATION ${CMAKE_INSTALL_BINDIR}/scenes COMPONENT Viewport)
  # For other toolchains, which make their own import libraries from them.
  install(FILES ${PROJECT_SOURCE_DIR}/driver/rastrum.def ${PROJECT_SOURCE_DIR}/plugins/cycle/cycle.def
                ${PROJECT_SOURCE_DIR}/plugins/facetry/facetry.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

# ---- headers --------------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/driver/include/rastrum.h DESTINATION ${RASTRUM_INSTALL_INCLUDEDIR}
        COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/hostapi/include/
                  ${PROJECT_SOURCE_DIR}/host/runtime/include/
        DESTINATION ${RASTRUM_INSTALL_INCLUDEDIR} COMPONENT Development FILES_MATCHING PATTERN "*.h")
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
          DESTINATION ${RASTRUM_INSTALL_INCLUDEDIR} COMPONENT Development FILES_MATCHING PATTERN "*.h")
endif()

# ---- CMake package --------------------------------------------------------------
install(EXPORT rastrumTargets NAMESPACE rastrum:: DESTINATION ${RASTRUM_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rastrumConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/rastrumConfig.cmake
  INSTALL_DESTINATION ${RASTRUM_CMAKE_DIR}
  PATH_VARS RASTRUM_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/rastrumConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/rastrumConfig.cmake
              ${CMAKE_BINARY_DIR}/package/rastrumConfigVersion.cmake
        DESTINATION ${RASTRUM_CMAKE_DIR} COMPONENT Development)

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
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT Development)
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
  # The Debian packages come from scripts/build-debs.sh; CPack makes a
  # plain archive of the whole install for other systems.
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
