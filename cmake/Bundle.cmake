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
  drivlet_split_debug(${target})
endfunction()

# The bundle's programs carry no debug sections: in a build with debug information each one's is
# moved, once linked, to a file of its own in a ".debug" folder beside it, which the program names
# (.gnu_debuglink), so that debuggers, perf and sanitizer reports still find it there while the
# program itself is a fraction of the size. The loader maps the program at every start.
option(DRIVLET_SPLIT_DEBUG "Move the bundle programs' debug information to .debug folders" ON)
function(drivlet_split_debug target)
  if(NOT DRIVLET_SPLIT_DEBUG OR NOT CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(debug_dir $<TARGET_FILE_DIR:${target}>/.debug)
  set(debug_file ${debug_dir}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug_file}
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The menu entry and icon that an installed copy links into the system (see packaging/layout).
foreach(file local.pondrix.Drivlet.desktop local.pondrix.Drivlet.svg)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${file} ${DRIVLET_CONTENTS_DIR}/Resources/${file}
                 COPYONLY)
endforeach()
