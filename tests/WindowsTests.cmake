# The unit tests of the Windows build, run under the cross-compiling emulator
# (wine): one program per folder built for Windows so far (ZOR_FOLDERS), with
# the test helpers those folders need.
add_library(zor_testsupport STATIC support/TempDir.cpp)
target_include_directories(zor_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zor_testsupport PUBLIC GTest::gtest GTest::gmock)
target_compile_definitions(zor_testsupport PUBLIC ${ZOR_TEST_DEFINITIONS})
target_compile_options(zor_testsupport PRIVATE ${ZOR_COMMON_FLAGS})

# Tests of helpers that need folders not built for Windows yet.
set(later support/BulkReceiverTest.cpp)

foreach(folder ${ZOR_FOLDERS})
  zor_folder_tests(${folder} LINK zor_${folder} zor_testsupport EXCLUDE ${later})
endforeach()
