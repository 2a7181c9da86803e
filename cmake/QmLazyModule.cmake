# qm_add_lazy_module(<library> SOURCES <loader sources...> [LIBS <loader libraries...>]
#                    MODULE <target> OUTPUT <name> MODULE_SOURCES <files...> MODULE_LIBS <libraries...>
#                    [POSITION_INDEPENDENT <static libraries...>])
# A part of the program that Linux loads on first use: <library> is what the program links, a
# small loader (SOURCES, through qm_platform_module_loader) of the module lib<name>.so, built
# beside the program in the build's output folder from MODULE_SOURCES and MODULE_LIBS. The module
# holds its own copy of the static code it links (POSITION_INDEPENDENT names the static libraries
# it needs built so), all of it hidden but its entry. On Windows <library> links MODULE_LIBS in.
function(qm_add_lazy_module library)
  cmake_parse_arguments(M "" "MODULE;OUTPUT" "SOURCES;LIBS;MODULE_SOURCES;MODULE_LIBS;POSITION_INDEPENDENT" ${ARGN})
  if(WIN32)
    qm_add_library(${library} INTERFACE)
    target_link_libraries(${library} INTERFACE ${M_MODULE_LIBS})
    return()
  endif()
  set_target_properties(qm_common ${M_POSITION_INDEPENDENT} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qm_add_library(${M_MODULE} MODULE ${M_MODULE_SOURCES})
  target_link_libraries(${M_MODULE} PRIVATE qm::common ${M_MODULE_LIBS})
  set_target_properties(${M_MODULE} PROPERTIES OUTPUT_NAME ${M_OUTPUT} PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${M_MODULE} PRIVATE LINKER:--exclude-libs,ALL)

  qm_add_library(${library} STATIC ${M_SOURCES})
  target_link_libraries(${library} PUBLIC qm::common ${M_LIBS} PRIVATE qm::platform_module_loader)
  add_dependencies(${library} ${M_MODULE})
endfunction()
