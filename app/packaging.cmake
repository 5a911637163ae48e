# The Debian package (make package): the window built in the packaged mode with its desktop entry
# and icon, paginor-cli, their manual pages, the copyright file and the changelog. Included by the
# root CMakeLists.txt when PAGINOR_PACKAGED is on.
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME paginor)
set(CPACK_PACKAGE_VENDOR Morrowfen)
set(CPACK_PACKAGE_CONTACT "Morrowfen <paginor@morrowfen.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn images into one PDF, or into one PDF per image")
# The extended description as Debian shows it: lines within 80 columns, paragraphs apart.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Paginor turns image files (JPEG, PNG, BMP, TIFF, WebP, HEIC, AVIF) into PDF\n"
    "documents on your own machine: one PDF with a page per image, in the order\n"
    "you list them, or one PDF per image under names that never overwrite\n"
    "anything.\n"
    "\n"
    "Photos come out upright by their EXIF orientation, in 8-bit RGB. JPEG and\n"
    "PNG data go into the PDF unchanged, so nothing is lost that the source\n"
    "still had, and the same input always gives the same bytes.\n"
    "\n"
    "The package holds the window (paginor, in German) and the command line\n"
    "paginor-cli for scripts.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the program links (Qt, the codecs) found by dpkg-shlibdeps; on top of
# them the window needs a Qt platform plugin, and its dialogs' German buttons come from Qt's
# translations.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/out)

# The command line beside the window, the manual pages of both, and the documents Debian asks of
# every package (package/): the copyright file, and the changelog of a native package.
include(GNUInstallDirs)
if(UNIX AND NOT APPLE)
  # The hardening Debian builds its own packages with (dpkg-buildflags): fortified libc calls,
  # stack protection, and a read-only GOT resolved at start.
  foreach(target paginor_engine paginor_app paginor paginor-cli)
    target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection)
  endforeach()
  target_link_options(paginor PRIVATE -Wl,-z,relro,-z,now)
  target_link_options(paginor-cli PRIVATE -Wl,-z,relro,-z,now)
endif()
install(TARGETS paginor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE AND CMAKE_STRIP)
  # As Debian's own packages are stripped: without the compilers' .comment and .note sections.
  foreach(program paginor paginor-cli)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
      --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
      COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()
if(UNIX AND NOT APPLE)
  # gzip -n keeps the name and time stamp out of the header: the same bytes on every build.
  find_program(GZIP gzip REQUIRED)
  set(PAGINOR_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package)
  foreach(page paginor paginor-cli)
    configure_file(${CMAKE_SOURCE_DIR}/package/${page}.1.in ${PAGINOR_PACKAGE_DOCS}/${page}.1 @ONLY)
    list(APPEND PAGINOR_GZIPPED ${PAGINOR_PACKAGE_DOCS}/${page}.1.gz)
    install(FILES ${PAGINOR_PACKAGE_DOCS}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/package/changelog ${PAGINOR_PACKAGE_DOCS}/changelog COPYONLY)
  list(APPEND PAGINOR_GZIPPED ${PAGINOR_PACKAGE_DOCS}/changelog.gz)
  foreach(gz ${PAGINOR_GZIPPED})
    string(REGEX REPLACE "[.]gz$" "" plain ${gz})
    add_custom_command(OUTPUT ${gz} COMMAND ${GZIP} -9nkf ${plain} DEPENDS ${plain} VERBATIM)
  endforeach()
  add_custom_target(paginor_package_docs ALL DEPENDS ${PAGINOR_GZIPPED})
  set(PAGINOR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/paginor)
  install(FILES ${CMAKE_SOURCE_DIR}/package/copyright ${PAGINOR_PACKAGE_DOCS}/changelog.gz
          DESTINATION ${PAGINOR_DOC_DIR})
endif()
include(CPack)
