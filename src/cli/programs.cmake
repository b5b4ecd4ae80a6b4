# drivlet-cli: the command-line tool, beside the application in Contents/MacOS.
drivlet_module(drivlet_cli cli DEPS drivlet_control)

add_executable(drivlet-cli ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(drivlet-cli PRIVATE drivlet_cli)
# The tool starts for every command a user types: it loads only the libraries its code uses
# (ICU, libplist, the C++ runtime), never the Keychain layer's libsecret and GLib that the
# platform library as a whole links.
target_link_options(drivlet-cli PRIVATE -Wl,--as-needed)
drivlet_bundle_target(drivlet-cli MacOS)
