# qm_add_lazy_module(<target> OUTPUT <name> SOURCES <files...> LIBS <libraries...>)
# A module of the program (Linux): lib<name>.so in the build's output folder, beside the program,
# loaded on first use through qm_platform_module_loader. It holds its own copy of the static code
# it links (which must be position-independent), all of it hidden but its entry. The program's
# library that loads it names it with add_dependencies, so that the module is built with it.
function(qm_add_lazy_module target)
  cmake_parse_arguments(M "" "OUTPUT" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  target_link_libraries(${target} PRIVATE qm_common ${M_LIBS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${M_OUTPUT} PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL)
endfunction()
