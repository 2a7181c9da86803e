# qm_add_library(qm_<name> <type> [sources...]): add_library, plus the alias qm::<name> that
# consumers link, so that a misspelt library name stops the configure step instead of
# becoming a plain linker flag.
function(qm_add_library target)
  if(NOT target MATCHES "^qm_(.+)$")
    message(FATAL_ERROR "qm_add_library: ${target} does not start with qm_")
  endif()
  add_library(${target} ${ARGN})
  add_library(qm::${CMAKE_MATCH_1} ALIAS ${target})
endfunction()
