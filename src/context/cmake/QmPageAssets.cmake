# Build steps of the application context: the page's embedded assets and the icon images.

set(QM_ICON_SIZES 32 16 24 48 64 256)

# qm_icon_images(<out_var> SVG <file> DIR <folder>)
# Draws the icon from the SVG at every size of the executable's icon group, in the
# group's order (32, 16, 24, 48, 64, 256); <out_var> receives the PNG paths.
function(qm_icon_images out_var)
  cmake_parse_arguments(I "" "SVG;DIR" "" ${ARGN})
  set(pngs)
  foreach(size IN LISTS QM_ICON_SIZES)
    set(png ${I_DIR}/icon-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${I_DIR}
      COMMAND ${QM_RSVG_CONVERT} -w ${size} -h ${size} -f png -o ${png} ${I_SVG}
      DEPENDS ${I_SVG}
      COMMENT "Drawing the ${size}px icon"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(${out_var} ${pngs} PARENT_SCOPE)
endfunction()

# qm_embed_page(<target> DIST <folder> FUNCTION <name> [DEPENDS <files or targets>...])
# Compresses the page document of <folder> and every file it refers to into
# `qm::context::AssetTable qm::context::<name>()`, compiled into <target>.
# The build fails when a referenced file is missing.
function(qm_embed_page target)
  cmake_parse_arguments(E "" "DIST;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:qm_embed_page> ${E_DIST} ${out} ${E_FUNCTION} ${out}.d
    DEPENDS qm_embed_page ${E_DIST}/index.html ${E_DEPENDS}
    DEPFILE ${out}.d
    COMMENT "Embedding the page from ${E_DIST}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
