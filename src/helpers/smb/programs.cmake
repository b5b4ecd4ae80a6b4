# libDrivletSMBLabel: the label gate as a shared library in the bundle's Frameworks folder. It
# exports exactly mount(2) and the label_gate_* functions; everything it links stays hidden.
add_library(DrivletSMBLabel SHARED ${CMAKE_CURRENT_LIST_DIR}/label_gate_exports.cpp)
target_link_libraries(DrivletSMBLabel PRIVATE drivlet_helpers_smb)
set_target_properties(DrivletSMBLabel PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/label_gate.map)
target_link_options(DrivletSMBLabel PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/label_gate.map
  -Wl,--exclude-libs,ALL -Wl,--as-needed)
# clang links its sanitizers' runtime into programs only: the library's calls into it are bound
# when a program loads it.
if(NOT (DRIVLET_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  target_link_options(DrivletSMBLabel PRIVATE -Wl,--no-undefined)
endif()
drivlet_bundle_target(DrivletSMBLabel Frameworks)

# DrivletSMBHelper: links the label library at load time and finds it through a run path relative
# to itself, never through the build tree, so a copied bundle runs as built. The library is the
# first one it needs, ahead of the C library, so that its mount stands in front of the system's.
add_executable(DrivletSMBHelper ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(DrivletSMBHelper PRIVATE drivlet_helpers_smb DrivletSMBLabel)
target_link_options(DrivletSMBHelper PRIVATE -Wl,--as-needed -Wl,--enable-new-dtags)
set_target_properties(DrivletSMBHelper PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN/../Frameworks")
drivlet_bundle_target(DrivletSMBHelper Helpers)
