# qm_windows_resources(<target>): makes <target> the Windows GUI executable with its resources:
# the icon group 32512 (six PNG images, 32, 16, 24, 48, 64 and 256 pixels, drawn from
# icons/icon.svg at build time), the manifest with the common-controls 6.0.0.0 dependency, the
# version information, and a 1 MiB stack reservation for the main thread.
find_program(QM_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(qm_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(svg ${CMAKE_SOURCE_DIR}/icons/icon.svg)
  set(res ${CMAKE_SOURCE_DIR}/scripts/windows/resources)
  set(pngs)
  foreach(size 32 16 24 48 64 256)
    set(png ${dir}/icon-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${QM_RSVG_CONVERT} -w ${size} -h ${size} -f png -o ${png} ${svg}
      DEPENDS ${svg}
      COMMENT "Drawing the ${size}px image of the executable's icon"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(ico ${dir}/${target}.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/windows/make_icon.py ${ico} ${pngs}
    DEPENDS ${pngs} ${CMAKE_SOURCE_DIR}/scripts/windows/make_icon.py
    COMMENT "Packing the executable's icon group"
    VERBATIM)

  set(QM_RES_ICON ${ico})
  set(QM_RES_MANIFEST ${res}/qm-agent.manifest)
  set(QM_RES_VERSION ${PROJECT_VERSION})
  set(QM_RES_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${dir}/${target}.rc)
  configure_file(${res}/qm-agent.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ico};${QM_RES_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -Wl,--stack,1048576)
endfunction()
