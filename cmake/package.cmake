# The Debian package (`bash scripts/package`, or cpack -G DEB in a build
# folder): the executable, which carries the page and the window module, the
# desktop entry and the logo as hicolor theme icons. The demo (dalvo-demo) is
# not installed: the package is the launcher for players.
include(GNUInstallDirs)

install(TARGETS dalvo-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/dalvo-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The page's logo at the sizes desktops look up in the hicolor theme, made
# from frontend/logo.webp at build time so that they never drift from it.
set(DALVO_ICON_SIZES 16 32 48 64 128 256)
set(DALVO_ICON_LOGO ${CMAKE_SOURCE_DIR}/frontend/logo.webp)
find_program(DALVO_CONVERT convert)
if(DALVO_CONVERT)
  set(icon_files "")
  foreach(size IN LISTS DALVO_ICON_SIZES)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/dalvo-launcher.png)
    # No time stamps in the file: the same logo gives the same bytes.
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${DALVO_CONVERT} ${DALVO_ICON_LOGO} -background none -resize ${size}x${size}
              -gravity center -extent ${size}x${size} -strip
              -define png:exclude-chunks=date,time PNG32:${png}
      DEPENDS ${DALVO_ICON_LOGO}
      COMMENT "Icon ${size}x${size} from the logo"
      VERBATIM)
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(dalvo-icons ALL DEPENDS ${icon_files})
else()
  # The launcher builds without ImageMagick; only a package needs the icons.
  install(CODE "message(FATAL_ERROR \"The icons need ImageMagick's convert (bash scripts/setup installs it)\")")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dalvo-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kuldo Roleplay")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher of the Kuldo Roleplay FiveM community")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Prepares the player's FiveM client (client settings, server cache,\n"
       "key bindings, nickname, mods) and connects it to the community's\n"
       "servers, with a network test of every entry point, the server's player\n"
       "count, a diagnostic report and the community's Discord servers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME dalvo-launcher_${PROJECT_VERSION}_amd64)
set(DALVO_PACKAGE_MAINTAINER "Kuldo Roleplay <launcher@kuldoroleplay.my.id>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DALVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://launcher.kuldoroleplay.my.id")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Links and FiveM's fivem:// address open through xdg-open; the window's icon
# is the WebP logo, which GdkPixbuf reads through its WebP loader.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "webp-pixbuf-loader")
# The libraries are found by dpkg-shlibdeps at packaging time, over the
# executable and the window module it carries: CPack's own pass would see the
# executable only, and miss GTK and WebKitGTK (cmake/cpack_project.cmake.in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
configure_file(${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProject.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackProject.cmake
     INPUT ${CMAKE_BINARY_DIR}/CPackProject.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProject.cmake)
include(CPack)
