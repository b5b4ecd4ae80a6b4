# The private SMB server of with_smbd.sh signs its account in while the machine replaces its user
# database (as root, in a mount namespace whose /etc is a private copy).
add_test(NAME support.SmbdAccountOutlivesAReplacedUserDatabase
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/smbd_account_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(support.SmbdAccountOutlivesAReplacedUserDatabase PROPERTIES
                     LABELS support TIMEOUT 120 SKIP_RETURN_CODE 77)
