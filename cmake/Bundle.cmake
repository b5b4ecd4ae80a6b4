# The application bundle's shape inside the build tree:
#   Drivlet.app/Contents/{MacOS,Helpers,Frameworks,Library/HelperTools,Library/LaunchDaemons}
set(DRIVLET_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Drivlet.app)
set(DRIVLET_CONTENTS_DIR ${DRIVLET_BUNDLE_DIR}/Contents)
foreach(sub MacOS Helpers Frameworks Library/HelperTools Library/LaunchDaemons Resources)
  file(MAKE_DIRECTORY ${DRIVLET_CONTENTS_DIR}/${sub})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in ${DRIVLET_CONTENTS_DIR}/Info.plist @ONLY)

# Places a built target at its location inside the bundle.
function(drivlet_bundle_target target subfolder)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${DRIVLET_CONTENTS_DIR}/${subfolder}
    LIBRARY_OUTPUT_DIRECTORY ${DRIVLET_CONTENTS_DIR}/${subfolder})
endfunction()

# The menu entry and icon that an installed copy links into the system (see packaging/layout).
foreach(file local.pondrix.Drivlet.desktop local.pondrix.Drivlet.svg)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${file} ${DRIVLET_CONTENTS_DIR}/Resources/${file}
                 COPYONLY)
endforeach()
