# Build-time constants of the program, written into one generated header.
# Base64 of the minisign public-key file, as the updater setting holds it.
execute_process(COMMAND base64 -w0 "${QM_UPDATE_PUBKEY_FILE}" OUTPUT_VARIABLE QM_UPDATE_PUBKEY_BASE64
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/builtins.h.in ${CMAKE_BINARY_DIR}/generated/qm/builtins.h @ONLY)

# qm_embed_file(<target> <symbol> <file>): links the bytes of <file> into <target> as
#   qm::embedded::<symbol>() -> std::string_view
# The bytes are pulled in by the assembler, so large files cost no compile time.
function(qm_embed_file target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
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
