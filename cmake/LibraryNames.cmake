# The file names of the shared libraries, set here once for the build tree
# and the install alike (target names stay what the CMakeLists.txt files
# call them).
#
# The libraries a host links are versioned and carry the project's name, so
# that they sit in a shared library folder beside anyone else's:
#   rastrum       librastrum.so.1               rastrum.dll
#   hostrt        librastrum-hostrt.so.1        rastrum-hostrt.dll
#   platform      librastrum-platform.so.1      (a static library on Win32)
#   platform_x11  librastrum-platform-x11.so.1
# Each soname is lib<name>.so.<major>: a release that breaks the binary
# interface raises the project's major version, and with it every soname.
# The plug-in modules cycle and facetry are loaded by path, never linked,
# and have no soname: libcycle.so and libfacetry.so (cycle.dll, facetry.dll),
# installed in a folder of their own (cmake/Install.cmake).
set(rastrum_linked_libraries rastrum hostrt)
if(NOT WIN32)
  list(APPEND rastrum_linked_libraries platform platform_x11)
endif()
set_target_properties(hostrt PROPERTIES OUTPUT_NAME rastrum-hostrt)
set_target_properties(cycle facetry PROPERTIES NO_SONAME ON)
if(NOT WIN32)
  set_target_properties(platform PROPERTIES OUTPUT_NAME rastrum-platform)
  set_target_properties(platform_x11 PROPERTIES OUTPUT_NAME rastrum-platform-x11)
  foreach(library ${rastrum_linked_libraries})
    set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION}
                                                SOVERSION ${PROJECT_VERSION_MAJOR})
  endforeach()
endif()

if(TARGET platform_choice)
  # The program's platform choice finds the two backends, loaded with the
  # program, under their sonames.
  set_property(TARGET platform_choice APPEND PROPERTY COMPILE_DEFINITIONS
    PLATFORM_OFFSCREEN_LIBRARY="$<TARGET_SONAME_FILE_NAME:platform>"
    PLATFORM_X11_LIBRARY="$<TARGET_SONAME_FILE_NAME:platform_x11>")
endif()
