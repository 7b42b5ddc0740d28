# qh_add_windows_resources(<target> DESCRIPTION <text>)
# Gives a Windows program the app's manifest (long paths, UTF-8 as the ANSI
# code page, the common controls of version 6, per-monitor DPI awareness), its
# icon and a version resource made from the project's version and build
# number. Does nothing elsewhere.
function(qh_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  set(windows_dir ${PROJECT_SOURCE_DIR}/src/app/windows)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/windows-resources/${target})
  set(QH_RC_NAME ${target})
  set(QH_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(QH_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QH_BUILD_NUMBER}")
  set(QH_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${QH_BUILD_NUMBER}")
  set(QH_RC_ICON ${windows_dir}/quorvel-hub.ico)
  set(QH_RC_MANIFEST ${out_dir}/${target}.manifest)
  configure_file(${windows_dir}/quorvel-hub.manifest.in ${QH_RC_MANIFEST} @ONLY)
  configure_file(${windows_dir}/quorvel-hub.rc.in ${out_dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${out_dir}/${target}.rc)
  # windres reads the icon and the manifest: a change to either rebuilds the resource.
  set_source_files_properties(${out_dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${QH_RC_ICON};${QH_RC_MANIFEST}")
endfunction()
