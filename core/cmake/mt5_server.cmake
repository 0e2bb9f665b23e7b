# The end-to-end bridge tests drive the server with the fake Expert Advisor
# kept under tools/.
target_include_directories(core_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/fake-ea)
