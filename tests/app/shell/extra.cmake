# The application from start to quit: the real Drivlet and drivlet-cli in a private mount and
# network namespace with a scratch home (see run_end_to_end.sh).
add_test(NAME app_shell.EndToEnd
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_end_to_end.sh $<TARGET_FILE:Drivlet> $<TARGET_FILE:drivlet-cli>)
set_tests_properties(app_shell.EndToEnd PROPERTIES LABELS app_shell TIMEOUT 120)

# One running copy per library whatever /run/user/<uid> and XDG_RUNTIME_DIR say at each start,
# and the refusals of a control folder, control socket or listener that is not the user's own
# (see run_one_copy_per_library.sh).
add_test(NAME app_shell.OneCopyPerLibrary
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_one_copy_per_library.sh $<TARGET_FILE:Drivlet> $<TARGET_FILE:drivlet-cli>)
# Its bounds around a held library lock derive from the library store's own wait for it.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/library/file_library_store.hpp drivlet_lock_wait_line
     REGEX "defaultLockWaitSeconds = [0-9]+")
string(REGEX REPLACE ".*defaultLockWaitSeconds = ([0-9]+).*" "\\1" drivlet_lock_wait
       "${drivlet_lock_wait_line}")
if(NOT drivlet_lock_wait)
  message(FATAL_ERROR "FileLibraryStore::defaultLockWaitSeconds not found in its header")
endif()
set_tests_properties(app_shell.OneCopyPerLibrary PROPERTIES LABELS app_shell TIMEOUT 240
  ENVIRONMENT DRIVLET_LIBRARY_LOCK_WAIT_SECONDS=${drivlet_lock_wait})

# What drivlet-cli and the system log hear of a start that fails after its checks, of a start
# whose report pipe nobody reads, and of a running copy whose control place a link or another
# user's listener takes (see run_start_reports.sh).
add_test(NAME app_shell.StartReports
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_start_reports.sh $<TARGET_FILE:Drivlet> $<TARGET_FILE:drivlet-cli>)
set_tests_properties(app_shell.StartReports PROPERTIES LABELS app_shell TIMEOUT 600)

# A display that takes the connection and never answers, a termination signal while a start
# waits for one, and a display that goes away under a running copy (see run_display_answers.sh).
add_test(NAME app_shell.DisplayAnswers
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_display_answers.sh $<TARGET_FILE:Drivlet> $<TARGET_FILE:drivlet-cli>)
set_tests_properties(app_shell.DisplayAnswers PROPERTIES LABELS app_shell TIMEOUT 300)

# A start ended by SIGTERM at any moment, in a session without a bus, on an X server of its own:
# nothing it started is left, its own bus and what that started included, nor a bus a library
# started in its place (see run_start_ended_early.sh).
add_test(NAME app_shell.StartEndedAtAnyMomentLeavesNothing
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_start_ended_early.sh $<TARGET_FILE:Drivlet>)
set_tests_properties(app_shell.StartEndedAtAnyMomentLeavesNothing PROPERTIES LABELS app_shell
  TIMEOUT 900)

# The updater loads libcurl on its first download, so that a start that downloads nothing never
# maps it and the TLS, name-resolution and compression libraries it brings.
add_test(NAME app_shell.StartLoadsNoNetworkLibrary
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/check_linkage.sh $<TARGET_FILE:Drivlet>
          libcurl libQt6Widgets "libcurl at start")
set_tests_properties(app_shell.StartLoadsNoNetworkLibrary PROPERTIES LABELS app_shell)

# The scenes on a real X server: a private Xvfb, with and without a system tray.
add_executable(test_app_shell_display ${CMAKE_CURRENT_LIST_DIR}/display/tray_display_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp)
target_include_directories(test_app_shell_display PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_app_shell_display PRIVATE drivlet_app_shell_qt GTest::gtest
  Threads::Threads)
target_compile_definitions(test_app_shell_display PRIVATE QT_NO_KEYWORDS)
add_test(NAME app_shell.DisplayWithoutTray
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/display/with_display.sh
          $<TARGET_FILE:test_app_shell_display> --gtest_filter=*WithoutATray*)
add_test(NAME app_shell.DisplayWithTray
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/display/with_display.sh --tray
          $<TARGET_FILE:test_app_shell_display> --gtest_filter=*WithATray*)
set_tests_properties(app_shell.DisplayWithoutTray app_shell.DisplayWithTray PROPERTIES
  LABELS app_shell TIMEOUT 120)

# SIGTERM to the real application while its export waits in a volume, driven by real X input on
# an X server with a window manager, in a scratch home of its own.
add_executable(test_app_shell_quit ${CMAKE_CURRENT_LIST_DIR}/quit/quit_during_export_test.cpp)
drivlet_test_main(test_app_shell_quit)
target_include_directories(test_app_shell_quit PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_app_shell_quit PRIVATE DRIVLET_APP="$<TARGET_FILE:Drivlet>")
add_dependencies(test_app_shell_quit Drivlet DrivletFileChooser)
add_test(NAME app_shell.QuitDuringAStuckExport
  COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
          ${CMAKE_SOURCE_DIR}/tests/pictures/with_window_manager.sh
          $<TARGET_FILE:test_app_shell_quit>)
set_tests_properties(app_shell.QuitDuringAStuckExport PROPERTIES LABELS app_shell TIMEOUT 300
  SKIP_RETURN_CODE 77 RESOURCE_LOCK window_manager)

# The application's files over an empty home: the shell and model the application builds save a
# share, a setting and an SMB client setting, inside a private keyring and a scratch home.
add_executable(test_app_shell_files ${CMAKE_CURRENT_LIST_DIR}/files/app_files_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp)
target_include_directories(test_app_shell_files PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_app_shell_files PRIVATE drivlet_app_shell_qt drivlet_app_smb
  GTest::gtest Threads::Threads)
target_compile_definitions(test_app_shell_files PRIVATE QT_NO_KEYWORDS)
add_test(NAME app_shell.FilesWhereTheReadmeSays
  COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh --own-network
          $<TARGET_FILE:test_app_shell_files>)
set_tests_properties(app_shell.FilesWhereTheReadmeSays PROPERTIES LABELS app_shell TIMEOUT 120)

# The move of an earlier build's files through the real start, over planted homes: links on the
# way out of the home, another user's files, a newer old library, a half-done move, an old lock,
# settings no reader can take in safely (see old_places_homes.sh).
add_test(NAME app_shell.OldPlacesPlantedHomes
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/old_places_homes.sh $<TARGET_FILE:Drivlet> $<TARGET_FILE:drivlet-cli>)
set_tests_properties(app_shell.OldPlacesPlantedHomes PROPERTIES LABELS app_shell TIMEOUT 1200)

# The tray's tests keep a chooser up meanwhile: the tests' stand-in chooser (tests/ui/extra.cmake).
foreach(target test_app_shell_qt test_app_shell_display)
  target_compile_definitions(${target} PRIVATE
    DRIVLET_STAND_IN_CHOOSER="$<TARGET_FILE:drivlet_stand_in_chooser>")
  add_dependencies(${target} drivlet_stand_in_chooser)
endforeach()
