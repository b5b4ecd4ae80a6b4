# The daemon keeps its record of the mount folders it made where scripts/uninstall reads it: the
# install scripts' shared layout names the place, and the daemon is built with what it says.
set(installed_layout ${CMAKE_SOURCE_DIR}/scripts/lib/installed_layout.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${installed_layout})
foreach(part folder name)
  file(STRINGS ${installed_layout} line REGEX "^helper_record_${part}=")
  if(NOT line MATCHES "^helper_record_${part}=([A-Za-z0-9/._-]+)$")
    message(FATAL_ERROR "${installed_layout} names no plain helper_record_${part}")
  endif()
  string(TOUPPER ${part} part)
  target_compile_definitions(drivlet_helpers_folder PUBLIC
    DRIVLET_MADE_FOLDER_RECORD_${part}="${CMAKE_MATCH_1}")
endforeach()

# The privileged mount-folder daemon, its launch property list and the systemd units that start
# it on demand, all placed where the application bundle keeps them.
add_executable(DrivletMountFolderHelper ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(DrivletMountFolderHelper PRIVATE drivlet_helpers_folder)
drivlet_bundle_target(DrivletMountFolderHelper Library/HelperTools)

foreach(file local.pondrix.Pondrix.MountFolderHelper.plist
             local.pondrix.Pondrix.MountFolderHelper.socket
             local.pondrix.Pondrix.MountFolderHelper.service)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${file}
                 ${DRIVLET_CONTENTS_DIR}/Library/LaunchDaemons/${file} COPYONLY)
endforeach()
