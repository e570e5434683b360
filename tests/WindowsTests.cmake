# The tests that run the program do so through a POSIX shell (quoting,
# redirections): here they find no program and skip.
list(FILTER ZOR_TEST_DEFINITIONS EXCLUDE REGEX "^ZOR_BINARY=")
list(APPEND ZOR_TEST_DEFINITIONS ZOR_BINARY="")

# The unit tests of the Windows build, run under the cross-compiling emulator
# (wine): one program per folder built for Windows so far (ZOR_FOLDERS), with
# the test helpers those folders need.
add_library(zor_testsupport STATIC support/TempDir.cpp)
target_include_directories(zor_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zor_testsupport PUBLIC GTest::gtest GTest::gmock)
target_compile_definitions(zor_testsupport PUBLIC ${ZOR_TEST_DEFINITIONS})
target_compile_options(zor_testsupport PRIVATE ${ZOR_COMMON_FLAGS})

# Tests of helpers that need folders not built for Windows yet, and tests
# whose peers and helpers in tests/support (LoopbackSink, BulkReceiver,
# ChildProcess, ServiceFolders, HttpServerThread, sockets of their own) are
# written for POSIX only so far.
set(later support/BulkReceiverTest.cpp
          syslog/BlockingSocketTest.cpp syslog/SysLogSenderTest.cpp syslog/SysLogSendersTest.cpp
          beats/BeatClusterTest.cpp beats/BeatSenderTest.cpp beats/EndpointClientTest.cpp
          management/ConfigServiceQueryTest.cpp management/CurrentConfigTest.cpp
          management/EndPointTest.cpp management/HttpConnectionTest.cpp
          service/ArchiveDumpTest.cpp service/ConfigCommandsTest.cpp service/EventLogCommandsTest.cpp
          service/PipelineAssemblyTest.cpp service/ReaderFailureTest.cpp service/ServiceProcessTest.cpp
          # The systemd unit is the POSIX form of the installation.
          service/ServiceUnitTest.cpp)

foreach(folder ${ZOR_FOLDERS})
  zor_folder_tests(${folder} LINK zor_${folder} zor_testsupport EXCLUDE ${later})
endforeach()

if(TARGET zor_collection_tests)
  # wevtapi.dll's functions over the store: the binding of the system's
  # library is tested through them.
  target_sources(zor_collection_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/windows/wevtapi/WevtStandIn.cpp)
  # The stand-in wevtapi.dll, a test fixture that is never installed: put
  # beside the program, with WINEDLLOVERRIDES="wevtapi=n", it is loaded
  # instead of wine's (stubs only) and serves the store in "EventLogs"
  # beside it.
  add_library(zor_wevtapi_standin SHARED windows/wevtapi/Exports.cpp windows/wevtapi/WevtStandIn.cpp
                                         windows/wevtapi/wevtapi.def)
  set_target_properties(zor_wevtapi_standin PROPERTIES OUTPUT_NAME wevtapi PREFIX ""
                                                       RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_include_directories(zor_wevtapi_standin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zor_wevtapi_standin PRIVATE zor_collection)
  target_link_options(zor_wevtapi_standin PRIVATE -static)
  target_compile_options(zor_wevtapi_standin PRIVATE ${ZOR_COMMON_FLAGS})
endif()
