# The executable's icon: frontend/logo.webp at the sizes Windows shows
# (16 to 256 pixels), made at build time with Debian's dwebp (package webp)
# and icotool (icoutils) into <build>/icons/dalvo-launcher.ico. Sets
# DALVO_ICON to that file; cmake/windows/dalvo-launcher.rc names it, and finds
# it through the resource compiler's include path set here. The 256-pixel
# image is kept as a PNG inside the icon (as Windows' own icons do); the
# smaller ones as 32-bit bitmaps, which every icon reader takes.
find_program(DALVO_DWEBP dwebp REQUIRED)
find_program(DALVO_ICOTOOL icotool REQUIRED)

set(_dalvo_logo ${CMAKE_SOURCE_DIR}/frontend/logo.webp)
set(_dalvo_icon_dir ${CMAKE_BINARY_DIR}/icons)
set(DALVO_ICON ${_dalvo_icon_dir}/dalvo-launcher.ico)
set(_dalvo_pngs "")
set(_dalvo_icon_images "")
foreach(size 16 24 32 48 64 256)
  set(png ${_dalvo_icon_dir}/logo-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dalvo_icon_dir}
    COMMAND ${DALVO_DWEBP} -quiet ${_dalvo_logo} -resize ${size} ${size} -o ${png}
    DEPENDS ${_dalvo_logo}
    VERBATIM)
  list(APPEND _dalvo_pngs ${png})
  if(size EQUAL 256)
    list(APPEND _dalvo_icon_images --raw=${png})
  else()
    list(APPEND _dalvo_icon_images ${png})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${DALVO_ICON}
  COMMAND ${DALVO_ICOTOOL} --create --output=${DALVO_ICON} ${_dalvo_icon_images}
  DEPENDS ${_dalvo_pngs}
  COMMENT "Icon of the executable from the logo"
  VERBATIM)
set_source_files_properties(${CMAKE_SOURCE_DIR}/cmake/windows/dalvo-launcher.rc PROPERTIES
  INCLUDE_DIRECTORIES ${_dalvo_icon_dir}
  OBJECT_DEPENDS ${DALVO_ICON})
