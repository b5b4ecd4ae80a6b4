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
