# Reference libraries the benchmarks measure against.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(spdlog REQUIRED)
include_directories(${CMAKE_CURRENT_SOURCE_DIR}/support)
# set(VUQ_BENCH_LIBS_<file name without .cpp> <libraries>)
set(VUQ_BENCH_LIBS_ciphers_bench OpenSSL::Crypto)
set(VUQ_BENCH_LIBS_crc32_bench ZLIB::ZLIB)
set(VUQ_BENCH_LIBS_log_bench spdlog::spdlog)

# The tests' key-pair generator, so that both sides of the RSA benchmark run on the same keys.
add_library(vuq_bench_test_keys STATIC ${CMAKE_SOURCE_DIR}/tests/support/RsaTestKeys.cpp)
target_include_directories(vuq_bench_test_keys PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vuq_bench_test_keys PUBLIC vuq_core vuq_gateway)
set(VUQ_BENCH_LIBS_rsa_bench vuq_bench_test_keys OpenSSL::Crypto)

# The invoke round trip: the client and the tests' loopback echo server.
add_library(vuq_bench_loopback STATIC ${CMAKE_SOURCE_DIR}/tests/support/LoopbackPeer.cpp)
target_include_directories(vuq_bench_loopback PUBLIC ${CMAKE_SOURCE_DIR}/tests)
set(VUQ_BENCH_LIBS_invoke_bench vuq_invoke vuq_bench_loopback)

# The tray handshake: the service's controller and tray client against the tests' scripted tray.
add_library(vuq_bench_tray STATIC ${CMAKE_SOURCE_DIR}/tests/support/ScriptedTray.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_include_directories(vuq_bench_tray PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(vuq_bench_tray PUBLIC vuq_service_lib vuq_bench_test_keys vuq_bench_loopback)
set(VUQ_BENCH_LIBS_trayhandshake_bench vuq_bench_tray)
# The tray's key pair (its session, without the toolkit) against OpenSSL's key generation.
set(VUQ_BENCH_LIBS_traykey_bench vuq_tray_session OpenSSL::Crypto)
# The gateway round trip: the client thread and the gateway emulator, and the loopback helpers.
set(VUQ_BENCH_LIBS_gateway_bench vuq_service_lib vuq_gateway vuq_bench_loopback)

# Transactions end to end: the real programs in a sandbox, a network namespace and on an Xvfb display, on
# the tests' own helpers for them, and the invoke library a POS program loads.
find_package(X11 REQUIRED)
add_library(vuq_bench_suite STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/FindProgram.cpp ${CMAKE_SOURCE_DIR}/tests/support/ManifestSandbox.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/NetNamespace.cpp ${CMAKE_SOURCE_DIR}/tests/support/Pump.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ServiceLog.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/x11/support/SuiteSandbox.cpp ${CMAKE_SOURCE_DIR}/tests/x11/support/XvfbSession.cpp
  ${CMAKE_SOURCE_DIR}/tests/x11/support/TestWindow.cpp ${CMAKE_SOURCE_DIR}/tests/x11/support/XKeyTyper.cpp)
target_include_directories(vuq_bench_suite PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/x11)
target_link_libraries(vuq_bench_suite PUBLIC vuq_service_lib vuq_manifest_signer X11::X11 X11::Xtst)
target_compile_definitions(vuq_bench_suite PUBLIC VUQ_BINARY_DIR="${CMAKE_BINARY_DIR}"
  VUQ_TRAY_PROGRAM_DIR="${VUQ_TRAY_PROGRAM_DIR}" VUQ_MANIFEST_PRIVATE_KEY="${VUQ_MANIFEST_PRIVATE_KEY}"
  VUQ_RELEASE_PRIVATE_KEY="${VUQ_RELEASE_PRIVATE_KEY}"
  VUQ_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
set(VUQ_BENCH_LIBS_transaction_bench vuq_bench_suite vuq_platform_x11 ${VUQ_INVOKE_LIBRARY})
set(VUQ_BENCH_DEPENDS_transaction_bench vuq vuqtray vuq-gateway)

# The whole transactions and the idle service: each figure one long run.
set(VUQ_BENCH_ROUNDS_transaction_bench 1)

# The tray's server accepting connections, idle and under another account's flood.
add_library(vuq_bench_flood STATIC ${CMAKE_SOURCE_DIR}/tests/support/ForeignFlood.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/support/TrayLinkPeer.cpp)
target_include_directories(vuq_bench_flood PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vuq_bench_flood PUBLIC vuq_tray_session vuq_bench_tray)
set(VUQ_BENCH_LIBS_trayaccept_bench vuq_bench_flood)
