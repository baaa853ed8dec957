# What `cmake --install` puts in place, in the freedesktop layout, and the Debian package of it
# (cpack -G DEB). Only the application and its data: no tests, tools or libraries (all static).
include(GNUInstallDirs)

# The date of the release that PROJECT_VERSION names; set together with the version.
set(VELMORA_RELEASE_DATE 2026-12-16)
set(VELMORA_PACKAGE_MAINTAINER "Velmora developers <velmora@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (librsvg2-bin) draws the application icons: run scripts/setup")
endif()
find_program(GZIP gzip REQUIRED)

set(data ${PROJECT_SOURCE_DIR}/data)
set(generated ${PROJECT_BINARY_DIR}/data)

# The icon in every size of the hicolor theme; below 32 pixels from the drawing made for small sizes.
set(icon_files)
foreach(size 16 22 24 32 48 64 128 256)
  set(source ${data}/icons/velmora.svg)
  if(size LESS 32)
    set(source ${data}/icons/velmora-small.svg)
  endif()
  set(png ${generated}/icons/${size}x${size}/velmora.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${source}
    DEPENDS ${source} VERBATIM)
  list(APPEND icon_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${data}/icons/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(${data}/velmora.1.in ${generated}/velmora.1 @ONLY)
add_custom_command(OUTPUT ${generated}/velmora.1.gz
  COMMAND ${GZIP} -9nf --keep ${generated}/velmora.1
  DEPENDS ${generated}/velmora.1 VERBATIM)
add_custom_target(velmora_data ALL DEPENDS ${icon_files} ${generated}/velmora.1.gz)

set(metainfo io.github.velmora.Velmora.metainfo.xml)
configure_file(${data}/${metainfo}.in ${generated}/${metainfo} @ONLY)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${data}/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${generated}/velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora RENAME copyright)

# The Debian package. Its dependencies are those of the executable's shared libraries
# (dpkg-shlibdeps), plus Qt's SVG plugin, which draws the applications' SVG icons.
# cpack and `install` use what is built and never start a build of everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard window switcher for the X11 desktop")
# The extended description; cpack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Hold Alt and press Tab: a panel shows every window of every application, most
recently used first, as live window images or as title rows. More Tabs, the
arrow keys or a search move the selection; releasing Alt raises the chosen
window and gives it the keyboard.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libqt6svg6)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
