# qm_add_test(NAME <exe> AREA <label>
#             [SOURCES ...] [POSIX_SOURCES ...] [WIN32_SOURCES ...]
#             [LIBS ...] [POSIX_LIBS ...] [WIN32_LIBS ...]
#             [LABELS ...] [WRAPPER <script>] [TIMEOUT <s>])
# One GoogleTest executable, registered with CTest under the area's label.
# SOURCES are portable: built on Linux and in the Windows build alike. POSIX_SOURCES are built
# only on Linux, WIN32_SOURCES only for Windows; POSIX_LIBS and WIN32_LIBS likewise. Where a
# system is left with no sources, no executable is made for it (if(TARGET <exe>) tells).
# WRAPPER runs the executable through a script (a private Secret Service, Xvfb, ...).
# Tests labelled "window" open a real window and are left out of the sanitizer run.
function(qm_add_test)
  cmake_parse_arguments(T "" "NAME;AREA;WRAPPER;TIMEOUT"
    "SOURCES;POSIX_SOURCES;WIN32_SOURCES;LIBS;POSIX_LIBS;WIN32_LIBS;LABELS" ${ARGN})
  if(WIN32)
    set(system WIN32)
  else()
    set(system POSIX)
  endif()
  set(sources ${T_SOURCES} ${T_${system}_SOURCES})
  if(NOT sources)
    return()
  endif()
  add_executable(${T_NAME} ${sources})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${T_${system}_LIBS}
    GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_AREA};${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QM_SOURCE_DIR=${CMAKE_SOURCE_DIR};QM_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
