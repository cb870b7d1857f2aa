# The Debian package: what `make package` builds with CPack, and where each file lands under /usr.
# Included from the top-level CMakeLists.txt once the program targets exist.
include(GNUInstallDirs)

set(TARN_PACKAGE_MAINTAINER "The Tarn Display developers <tarn-display@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

# Debian wants 0755 directories whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(tarn_data ${PROJECT_SOURCE_DIR}/data)
set(tarn_packaged ${PROJECT_BINARY_DIR}/packaged)
set(tarn_programs tarn-display tarn-send tarn-receiver)
# The AppStream component ID; the metainfo file is installed under it, as AppStream expects.
set(TARN_APPSTREAM_ID org.tarndisplay.TarnDisplay)

# Man pages carry the project's version; Debian wants them and the changelog compressed with
# gzip -9 and no timestamp (-n), so that the package is reproducible.
function(tarn_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(tarn_compressed "")
foreach(program IN LISTS tarn_programs)
  configure_file(${tarn_data}/man/${program}.1 ${tarn_packaged}/man/${program}.1 @ONLY)
  tarn_gzip(${tarn_packaged}/man/${program}.1 ${tarn_packaged}/man/${program}.1.gz)
  list(APPEND tarn_compressed ${tarn_packaged}/man/${program}.1.gz)
endforeach()
tarn_gzip(${tarn_data}/debian/changelog ${tarn_packaged}/changelog.gz)
list(APPEND tarn_compressed ${tarn_packaged}/changelog.gz)
add_custom_target(tarn_package_files ALL DEPENDS ${tarn_compressed})

# The programs resolve every symbol at start, so that the relocations can be made read-only.
foreach(program IN LISTS tarn_programs)
  target_link_options(${program} PRIVATE LINKER:-z,now)
endforeach()
install(TARGETS ${tarn_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's notes, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${tarn_programs})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${tarn_data}/tarn-display.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${tarn_data}/icons/tarn-display.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${tarn_data}/tarn-display.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${TARN_APPSTREAM_ID}.metainfo.xml)
list(TRANSFORM tarn_programs PREPEND ${tarn_packaged}/man/ OUTPUT_VARIABLE tarn_man_sources)
list(TRANSFORM tarn_man_sources APPEND .1.gz)
install(FILES ${tarn_man_sources} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tarn_data}/debian/copyright ${tarn_packaged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarn-display)

# CPack builds nothing itself: `make package` and the package test build what is installed, so
# packaging does not compile the tests and benchmarks that `all` holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE TARN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TARN_PACKAGE_FILE_NAME tarn-display_${PROJECT_VERSION}_${TARN_PACKAGE_ARCHITECTURE}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn-display)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarn Display developers")
set(CPACK_PACKAGE_CONTACT ${TARN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use a phone or tablet as a second screen")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarn Display streams the desktop of an X11 session to the receiver app on\n"
    "a phone or tablet, over the USB cable (through usbmuxd), over Wi-Fi (found\n"
    "by DNS-SD, encrypted with a pairing code) or over TCP, as a mirror of the\n"
    "main monitor or as an extra screen. Touches, scrolls and typing on the\n"
    "device come back as mouse and keyboard input.\n"
    "\n"
    "The package holds the application (window and tray, or headless),\n"
    "tarn-send, which streams one session from the command line, and\n"
    "tarn-receiver, a receiver that lets a second Linux machine serve as a\n"
    "screen.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME ${TARN_PACKAGE_FILE_NAME})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARN_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's SVG icon engine draws the icon, and
# Qt's Wayland platform plugin lets the window run natively in a Wayland session.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-wayland")
# The cable needs usbmuxd, Wi-Fi discovery the Avahi daemon; TCP works without either. The
# window's Chinese texts need a font with CJK glyphs, and its log button xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "usbmuxd, avahi-daemon, fonts-noto-cjk | fonts-wqy-microhei, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
