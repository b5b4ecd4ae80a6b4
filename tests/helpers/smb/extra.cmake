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

# The bundle's helper, for the tests that run it as a process (they never let it mount).
add_dependencies(test_helpers_smb DrivletSMBHelper)
target_compile_definitions(test_helpers_smb PRIVATE
  DRIVLET_BUNDLE_HELPER="$<TARGET_FILE:DrivletSMBHelper>")

# The helper as built for the fixture runs: the same program, with the fake system mount loaded
# between the gate and the C library.
add_executable(DrivletSMBHelperWithFakeMount ${CMAKE_SOURCE_DIR}/src/helpers/smb/main.cpp)
target_link_options(DrivletSMBHelperWithFakeMount PRIVATE -Wl,--no-as-needed)
target_link_libraries(DrivletSMBHelperWithFakeMount PRIVATE
  DrivletSMBLabel drivlet_fake_system_mount drivlet_helpers_smb)
set_target_properties(DrivletSMBHelperWithFakeMount PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)

# The fixture runs use the fixture port 127.0.0.1:1445, so they run one at a time.
file(GLOB wire_sources CONFIGURE_DEPENDS ${smb_tests}/wire/*.cpp)
add_executable(test_helpers_smb_wire ${wire_sources})
drivlet_test_main(test_helpers_smb_wire)
target_include_directories(test_helpers_smb_wire PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${smb_tests})
target_compile_definitions(test_helpers_smb_wire PRIVATE
  DRIVLET_FAKE_MOUNT_HELPER="$<TARGET_FILE:DrivletSMBHelperWithFakeMount>")
# Like the gate's tests, this program mounts only through the gate into the fake.
target_link_options(test_helpers_smb_wire PRIVATE -Wl,--no-as-needed)
target_link_libraries(test_helpers_smb_wire PRIVATE
  DrivletSMBLabel drivlet_fake_system_mount drivlet_helpers_smb GTest::gtest Threads::Threads)
add_dependencies(test_helpers_smb_wire DrivletSMBHelperWithFakeMount)
gtest_discover_tests(test_helpers_smb_wire DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS helpers_smb TIMEOUT 120 RESOURCE_LOCK smb_fixture_port_1445)

add_test(NAME helpers_smb.HelperLoadsTheLabelLibraryFromItsBundle
  COMMAND ${smb_tests}/check_helper_linkage.sh $<TARGET_FILE:DrivletSMBHelper>)
set_tests_properties(helpers_smb.HelperLoadsTheLabelLibraryFromItsBundle
  PROPERTIES LABELS helpers_smb)
