# The gate's tests run with the real libDrivletSMBLabel loaded the way the helper loads it: the
# test program lists the gate first, then a fake system mount, then the C library. Every mount
# call of the process binds to the gate, and the gate's own call to the next mount lands in the
# fake, so nothing is ever mounted. --no-as-needed keeps the fake, which the program never names.
set(smb_tests ${CMAKE_CURRENT_LIST_DIR})
add_library(drivlet_fake_system_mount SHARED ${smb_tests}/fake_system_mount.c)
# Linked against the C library alone: its mount reference is the versioned one of the C library.
add_library(drivlet_libc_only_caller SHARED ${smb_tests}/libc_only_caller.c)
target_include_directories(drivlet_libc_only_caller PRIVATE ${smb_tests})
set_target_properties(drivlet_fake_system_mount drivlet_libc_only_caller PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)

target_link_options(test_helpers_smb PRIVATE -Wl,--no-as-needed)
target_link_libraries(test_helpers_smb PRIVATE
  DrivletSMBLabel drivlet_fake_system_mount drivlet_libc_only_caller)
target_include_directories(test_helpers_smb PRIVATE ${smb_tests})

# The library exports mount(2) and the eight label_gate_* functions, and nothing else.
add_test(NAME helpers_smb.LabelLibraryExportsExactlyItsNineFunctions
  COMMAND ${smb_tests}/check_exports.sh $<TARGET_FILE:DrivletSMBLabel>)
set_tests_properties(helpers_smb.LabelLibraryExportsExactlyItsNineFunctions
  PROPERTIES LABELS helpers_smb)
