# Windows resources for paginor.exe and paginor-cli.exe: the icon, rendered from paginor.svg at
# build time into a multi-size .ico (rsvg-convert, then ImageMagick), a version resource and the
# application manifest (long paths).
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(IMAGEMAGICK_CONVERT convert REQUIRED)

set(PAGINOR_ICO ${CMAKE_BINARY_DIR}/windows/paginor.ico)
set(PAGINOR_ICON_PNGS)
foreach(size 16 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/windows/icon-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/app/paginor.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/app/paginor.svg VERBATIM)
  list(APPEND PAGINOR_ICON_PNGS ${png})
endforeach()
add_custom_command(OUTPUT ${PAGINOR_ICO}
  COMMAND ${IMAGEMAGICK_CONVERT} ${PAGINOR_ICON_PNGS} ${PAGINOR_ICO}
  DEPENDS ${PAGINOR_ICON_PNGS} VERBATIM)
add_custom_target(paginor_ico DEPENDS ${PAGINOR_ICO})

# paginor_windows_resources(TARGET FILE DESCRIPTION [ICON])
function(paginor_windows_resources target file description)
  set(PAGINOR_RC_FILE ${file})
  set(PAGINOR_RC_NAME ${target})
  set(PAGINOR_RC_DESCRIPTION ${description})
  if(ARGN)
    set(PAGINOR_RC_ICON "IDI_ICON1 ICON \"${PAGINOR_ICO}\"")
  else()
    set(PAGINOR_RC_ICON "")
  endif()
  set(PAGINOR_RC_MANIFEST ${CMAKE_BINARY_DIR}/windows/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/app/windows/paginor.manifest.in ${PAGINOR_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_BINARY_DIR}/windows/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/app/windows/paginor.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${PAGINOR_RC_MANIFEST})
  if(ARGN)
    add_dependencies(${target} paginor_ico)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${PAGINOR_RC_MANIFEST};${PAGINOR_ICO}")
  endif()
endfunction()
