# The native window as a loadable module: GTK 3 and WebKit2GTK 4.1 are mapped
# only by a process that shows the window. The module carries none of
# libvellumkit (it talks to the application through shell/window_module.h
# only), and the executable links no GTK or WebKit library. Installed in the
# package's private library folder, where the executable looks for it
# (<prefix>/lib/seo-quandrelix/modules); in the build tree it sits beside the
# executable. One level below the package's folder: CPack's Debian generator
# adds ldconfig calls to the maintainer scripts for any shared object directly
# in a folder of /usr/lib, which a module opened by path does not need.
set(VK_MODULE_DIR lib/seo-quandrelix/modules)
target_link_libraries(vellumkit PUBLIC ${CMAKE_DL_LIBS})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/vellumkit/shell/window_loader.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS VK_MODULE_DIR="${VK_MODULE_DIR}")
if(NOT VK_WEBKIT_FOUND)
  return()
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/vellumkit/shell/window_host.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS VK_HAVE_WEBKIT)

file(GLOB VK_WINDOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/vellumkit/shell/gtk/*.cpp)
add_library(seo-quandrelix-window MODULE ${VK_WINDOW_SOURCES})
set_target_properties(seo-quandrelix-window PROPERTIES
  PREFIX "" OUTPUT_NAME seo-quandrelix-window
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(seo-quandrelix-window PRIVATE ${CMAKE_SOURCE_DIR}/src
                           ${VK_WEBKIT_INCLUDE_DIRS})
target_compile_options(seo-quandrelix-window PRIVATE -Wall -Wextra ${VK_WEBKIT_CFLAGS_OTHER})
target_link_libraries(seo-quandrelix-window PRIVATE ${VK_WEBKIT_LINK_LIBRARIES}
                      nlohmann_json::nlohmann_json Threads::Threads)
# Every symbol resolved at link time: a call into libvellumkit would fail here
# instead of binding to the executable at run time. Sanitizer runtimes of
# clang live in the executable only, so those builds leave the check out.
if(NOT VK_ASAN AND NOT VK_TSAN AND NOT VK_FUZZ)
  target_link_options(seo-quandrelix-window PRIVATE -Wl,-z,defs)
endif()
# Building the application builds its window.
add_dependencies(seo-quandrelix seo-quandrelix-window)
install(TARGETS seo-quandrelix-window
        LIBRARY DESTINATION ${VK_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
