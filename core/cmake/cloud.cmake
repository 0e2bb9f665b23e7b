# Cloud service client: deployment values, and the scripted fake service that
# tests (here and end to end) talk to.
set(VANTORIX_CLOUD_PUBLIC_HOST "vantorix.example" CACHE STRING
  "Public web host of the cloud service (also matched with www. in front)")
set(VANTORIX_CLOUD_EA_RELAY_HOST "relay.vantorix.example" CACHE STRING
  "Host of the cloud relay that the Expert Advisor links to")
set(VANTORIX_CLOUD_EXAMPLE_ADDRESS "vantorix.example" CACHE STRING
  "Service address shown after https:// in the plain-address message")

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/cloud/cloud_api.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VANTORIX_CLOUD_PUBLIC_HOST=\"${VANTORIX_CLOUD_PUBLIC_HOST}\""
  "VANTORIX_CLOUD_EA_RELAY_HOST=\"${VANTORIX_CLOUD_EA_RELAY_HOST}\""
  "VANTORIX_CLOUD_EXAMPLE_ADDRESS=\"${VANTORIX_CLOUD_EXAMPLE_ADDRESS}\"")

add_library(fake_cloud STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/fake_cloud.cpp)
target_include_directories(fake_cloud PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing)
target_link_libraries(fake_cloud PUBLIC mt5_bridge_core OpenSSL::SSL OpenSSL::Crypto fmt::fmt Threads::Threads)

add_executable(fake-cloud ${CMAKE_CURRENT_SOURCE_DIR}/testing/fake_cloud_main.cpp)
target_link_libraries(fake-cloud PRIVATE fake_cloud)

target_link_libraries(core_tests PRIVATE fake_cloud)
target_compile_definitions(core_tests PRIVATE VANTORIX_FAKE_CLOUD_BIN="$<TARGET_FILE:fake-cloud>")
add_dependencies(core_tests fake-cloud)
