# The terminal runner under a watch of freed memory: the program replaces the global allocation
# functions, so it is an executable of its own. Sanitizers bring their own allocator, so the
# watch runs in the plain build only.
if(NOT DRIVLET_SANITIZE)
  add_executable(test_mount_freed_secrets
    ${CMAKE_SOURCE_DIR}/tests/mount/process/freed_secret_test.cpp)
  drivlet_test_main(test_mount_freed_secrets)
  target_include_directories(test_mount_freed_secrets PRIVATE
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_mount_freed_secrets PRIVATE DRIVLET_FREED_MEMORY_WATCH=1)
  target_link_libraries(test_mount_freed_secrets PRIVATE drivlet_mount GTest::gtest Threads::Threads)
  gtest_discover_tests(test_mount_freed_secrets DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS mount TIMEOUT 60)
endif()
