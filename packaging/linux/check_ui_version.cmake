# cmake -DVERSION=<project version> -DUI=<ui folder> -P check_ui_version.cmake
# Fails when the web UI's package.json or build-info.ts names another version than the project.
file(READ ${UI}/package.json package)
string(JSON ui_version GET "${package}" version)
if(NOT ui_version STREQUAL VERSION)
  message(FATAL_ERROR "ui/package.json says ${ui_version}, the project (CMakeLists.txt) ${VERSION}")
endif()
file(READ ${UI}/src/build-info.ts build_info)
if(NOT build_info MATCHES "version: '${VERSION}'")
  message(FATAL_ERROR "ui/src/build-info.ts does not say version '${VERSION}'")
endif()
