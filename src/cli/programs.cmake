# drivlet-cli: the command-line tool, beside the application in Contents/MacOS.
drivlet_module(drivlet_cli cli DEPS drivlet_control_client)

add_executable(drivlet-cli ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(drivlet-cli PRIVATE drivlet_cli)
# The tool starts for every command a user types: it loads only the libraries its code uses
# (ICU, libcrypto, the C++ runtime), never the Keychain layer's libsecret and GLib that the
# platform library as a whole links.
target_link_options(drivlet-cli PRIVATE -Wl,--as-needed)
# It runs for a moment and does little: most of its time went to loading and relocating the
# shared C++ runtime and ICU. Linked in, only the parts it uses are mapped, and the linker drops
# the code it never calls; at a fixed address there is nothing of its own left to relocate at
# start. (Sanitizer builds keep the shared runtime their checks expect.)
if(NOT DRIVLET_SANITIZE AND DRIVLET_ICU_UC_STATIC AND DRIVLET_ICU_I18N_STATIC
   AND DRIVLET_ICU_DATA_STATIC)
  set_target_properties(drivlet-cli PROPERTIES DRIVLET_STATIC_ICU ON)
  target_link_options(drivlet-cli PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections -no-pie)
endif()
drivlet_bundle_target(drivlet-cli MacOS)
