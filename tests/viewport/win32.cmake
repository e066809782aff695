# viewport.exe on Windows (under Wine on the build machine): the pictures it
# writes against the native build's regression snapshots. Included from
# CMakeLists.txt for Windows builds.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

add_executable(viewport_win32_test win32_render_test.cpp)
target_link_libraries(viewport_win32_test PRIVATE GTest::gtest_main ZLIB::ZLIB rastrum_warnings)
target_link_options(viewport_win32_test PRIVATE -static -static-libgcc -static-libstdc++)
target_compile_definitions(viewport_win32_test PRIVATE VIEWPORT_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(viewport_win32_test viewport)
gtest_discover_tests(viewport_win32_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
