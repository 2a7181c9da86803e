# In a cross build the context's build tools must run on the build machine: they are built
# natively (cmake/host-tools) while this build is configured, and imported under their names.
function(qm_import_host_tools)
  set(dir ${CMAKE_BINARY_DIR}/host-tools)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/cmake/host-tools -B ${dir} -G Ninja
                          -DCMAKE_BUILD_TYPE=Release -DQM_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                          -UCMAKE_TOOLCHAIN_FILE
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  foreach(tool qm_embed_page qm_png_to_rgba)
    add_executable(${tool} IMPORTED GLOBAL)
    set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${dir}/${tool})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/context/tools/embed_page.cpp ${CMAKE_SOURCE_DIR}/src/context/tools/png_to_rgba.cpp)
endfunction()
