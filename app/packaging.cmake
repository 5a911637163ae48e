# The Debian package of the window (make package): the program built in the packaged mode, its
# desktop entry and icon. Included by the root CMakeLists.txt when PAGINOR_PACKAGED is on.
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME paginor)
set(CPACK_PACKAGE_VENDOR Morrowfen)
set(CPACK_PACKAGE_CONTACT "Morrowfen <paginor@morrowfen.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bilder zu PDF: one PDF of many images, or one PDF per image")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Paginor turns image files (JPEG, PNG, BMP, TIFF, WebP) into PDF documents on your own "
    "machine: one PDF with a page per image, in the order you list them, or one PDF per image "
    "under names that never overwrite anything. Photos come out upright and lossless wherever "
    "the source allows.")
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
include(CPack)
