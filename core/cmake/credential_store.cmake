# The credential store talks to the Secret Service through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(mt5_bridge_core PRIVATE PkgConfig::LIBSECRET)

# Tests against a real keyring daemon live in their own binary: each needs a
# process environment of its own (a private session bus with an unlocked
# gnome-keyring, or no bus at all), and the store is set up only once per
# process.
file(GLOB KEYRING_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/keyring_tests/*.cpp)
add_executable(keyring_tests ${KEYRING_TEST_SOURCES})
target_include_directories(keyring_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(keyring_tests PRIVATE mt5_bridge_core PkgConfig::LIBSECRET GTest::gtest GTest::gtest_main)

add_test(NAME keyring_tests.secret_service
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keyring_tests/with-keyring
          $<TARGET_FILE:keyring_tests> --gtest_filter=SecretServiceKeyring.*)
add_test(NAME keyring_tests.locked_keyring
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keyring_tests/with-keyring
          $<TARGET_FILE:keyring_tests> --gtest_filter=SecretServiceLockedKeyring.*)
add_test(NAME keyring_tests.no_session_bus
  COMMAND env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantorix-test-bus
          $<TARGET_FILE:keyring_tests> --gtest_filter=SecretServiceWithoutBus.*)
set_tests_properties(keyring_tests.secret_service keyring_tests.locked_keyring keyring_tests.no_session_bus PROPERTIES TIMEOUT 120)
