# The install scripts into a private root (as root, in a mount namespace of their own).
add_test(NAME scripts.InstallAndUninstall
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.InstallAndUninstall PROPERTIES LABELS scripts TIMEOUT 600
                     SKIP_RETURN_CODE 77)

# The install scripts beside links and files that are not theirs (as root, in a mount namespace).
add_test(NAME scripts.InstallBesideForeignFiles
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_foreign_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.InstallBesideForeignFiles PROPERTIES LABELS scripts TIMEOUT 300
                     SKIP_RETURN_CODE 77)

# What scripts/install asks after an install, in every case, and whose running copy counts (as
# root, in a PID namespace of its own, with copies of two accounts; nothing installed).
add_test(NAME scripts.InstallNextSteps
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_next_steps_test.sh)
set_tests_properties(scripts.InstallNextSteps PROPERTIES LABELS scripts TIMEOUT 60
                     SKIP_RETURN_CODE 77)

# scripts/uninstall against what one user can do: 20,000 recorded mount folders, and a volume
# that never answers mounted on one after it read the mount table (as root, in a mount namespace).
add_test(NAME scripts.UninstallUnderAHostileUser
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/uninstall_hostile_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.UninstallUnderAHostileUser PROPERTIES LABELS scripts TIMEOUT 600
                     SKIP_RETURN_CODE 77)

# Where scripts/uninstall keeps the record of the install's folders it leaves, in a root without a
# folder for it and beside a records' folder that is not root's alone (as root, in a mount
# namespace).
add_test(NAME scripts.UninstallRecords
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/uninstall_records_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.UninstallRecords PROPERTIES LABELS scripts TIMEOUT 300
                     SKIP_RETURN_CODE 77)

# scripts/uninstall after an install that came between an uninstall that had to leave mount
# folders and the unmount: nothing of Drivlet's is left, and a further run says so (as root, in a
# mount namespace).
add_test(NAME scripts.UninstallAfterAReinstall
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/uninstall_after_reinstall_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.UninstallAfterAReinstall PROPERTIES LABELS scripts TIMEOUT 300
                     SKIP_RETURN_CODE 77)

# The test runs' own temporary folder: whatever a run leaves there goes, however it ends, and a
# volume left mounted there holds nothing up (the volumes as root, in mount namespaces).
add_test(NAME scripts.OwnTemporaryFolder
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/own_temporary_folder_test.sh)
set_tests_properties(scripts.OwnTemporaryFolder PROPERTIES LABELS scripts TIMEOUT 300
                     SKIP_RETURN_CODE 77)
