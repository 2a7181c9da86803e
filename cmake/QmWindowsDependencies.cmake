# Third-party libraries of the Windows build. Static mingw-w64 builds of Debian's own sources
# (scripts/windows/build-deps.sh) under QM_WINDOWS_DEPS, with the header-only libraries copied
# there as they are; zlib from libz-mingw-w64-dev; GoogleTest built from /usr/src/googletest
# with the same toolchain. The targets carry the names the Linux build gets from its packages,
# so the areas link the same way on both systems.
set(QM_WINDOWS_DEPS "" CACHE PATH "Prefix holding the static Windows builds of the third-party libraries")
if(NOT QM_WINDOWS_DEPS OR NOT EXISTS "${QM_WINDOWS_DEPS}/include/sqlite3.h")
  message(FATAL_ERROR "QM_WINDOWS_DEPS must name the prefix made by scripts/windows/build-deps.sh")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(qm_win_lib "${QM_WINDOWS_DEPS}/lib")
set(qm_win_inc "${QM_WINDOWS_DEPS}/include")

# qm_windows_import(<target> [LIBS <archive>...] [DEFINES ...] [LINK <other>...])
function(qm_windows_import target)
  cmake_parse_arguments(I "" "" "LIBS;DEFINES;LINK" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(lib IN LISTS I_LIBS)
    if(IS_ABSOLUTE "${lib}")
      set(file "${lib}")
    else()
      set(file "${qm_win_lib}/${lib}")
    endif()
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Windows dependency missing: ${file}")
    endif()
    list(APPEND libs "${file}")
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${qm_win_inc}"
    INTERFACE_COMPILE_DEFINITIONS "${I_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${libs};${I_LINK}")
endfunction()

qm_windows_import(nlohmann_json::nlohmann_json)
qm_windows_import(PkgConfig::TOMLPP)
qm_windows_import(SQLite::SQLite3 LIBS libsqlite3.a)
qm_windows_import(PkgConfig::SODIUM LIBS libsodium.a DEFINES SODIUM_STATIC LINK advapi32)
qm_windows_import(PkgConfig::BROTLI
  LIBS libbrotlienc-static.a libbrotlidec-static.a libbrotlicommon-static.a)
qm_windows_import(PkgConfig::LIBZIP LIBS libzip.a /usr/x86_64-w64-mingw32/lib/libz.a DEFINES ZIP_STATIC
  LINK bcrypt advapi32)
qm_windows_import(CURL::libcurl LIBS libcurl.a DEFINES CURL_STATICLIB
  LINK ws2_32 crypt32 secur32 bcrypt advapi32 normaliz iphlpapi)

if(QM_BUILD_TESTS)
  # GoogleTest from Debian's source, compiled by the cross compiler inside this build.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()
# No benchmarks in the Windows build: they measure the Linux build.
set(QM_BUILD_BENCHMARKS OFF CACHE BOOL "" FORCE)
