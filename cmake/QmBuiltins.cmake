# Build-time constants of the program. What every program built here shares (version, user
# agents, installer kind) is written into one generated header; the values that differ from one
# program to another (the maker's hosts, the update-signing key, the built-in roots) are a small
# library per program, made by qm_add_builtin_values.
configure_file(${CMAKE_SOURCE_DIR}/cmake/builtins.h.in ${CMAKE_BINARY_DIR}/generated/qm/builtins.h @ONLY)

# qm_embed_file(<target> <symbol> <file>): links the bytes of <file> into <target> as
#   qm::embedded::<symbol>() -> std::string_view
# The bytes are pulled in by the assembler, so large files cost no compile time.
function(qm_embed_file target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_${symbol}.cpp)
  file(WRITE ${out}.in "#include <string_view>\n"
    "#if defined(_WIN32)\n#define QM_RODATA \".section .rdata,\\\"dr\\\"\\n\"\n#else\n#define QM_RODATA \".section .rodata\\n\"\n#endif\n"
    "__asm__(QM_RODATA \".balign 16\\n\" \"qm_embedded_${symbol}_begin:\\n\" \".incbin \\\"${file}\\\"\\n\" \"qm_embedded_${symbol}_end:\\n\" \".byte 0\\n\" \".text\\n\");\n"
    "extern \"C\" const char qm_embedded_${symbol}_begin[] __asm__(\"qm_embedded_${symbol}_begin\");\n"
    "extern \"C\" const char qm_embedded_${symbol}_end[] __asm__(\"qm_embedded_${symbol}_end\");\n"
    "namespace qm::embedded {\nstd::string_view ${symbol}() { return {qm_embedded_${symbol}_begin, static_cast<std::size_t>(qm_embedded_${symbol}_end - qm_embedded_${symbol}_begin)}; }\n}\n")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
endfunction()

# qm_add_builtin_values(<target> API_HOST <host[:port]> UPDATE_HOST <host[:port]>
#                       UPDATE_PUBKEY_FILE <minisign public-key file> ROOT_BUNDLE <PEM file>)
# The values of one program: qm::builtins::api_host, update_host and update_pubkey
# (qm/builtins.h) and the built-in roots (qm::embedded::root_bundle). A program links the
# library named by its target property QM_BUILTIN_VALUES, else the shipped program's
# (qm_builtin_values_shipped): every library that reads them links qm::common, which links
# the choice (qm_builtin_values).
function(qm_add_builtin_values target)
  cmake_parse_arguments(V "" "API_HOST;UPDATE_HOST;UPDATE_PUBKEY_FILE;ROOT_BUNDLE" "" ${ARGN})
  # Base64 of the minisign public-key file, as the updater setting holds it.
  execute_process(COMMAND base64 -w0 "${V_UPDATE_PUBKEY_FILE}" OUTPUT_VARIABLE V_UPDATE_PUBKEY_BASE64
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${V_UPDATE_PUBKEY_FILE}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/builtin_values.cpp.in ${source} @ONLY)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  qm_embed_file(${target} root_bundle "${V_ROOT_BUNDLE}")
endfunction()
