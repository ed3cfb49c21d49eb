# Reference libraries the benchmarks measure against.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(spdlog REQUIRED)
include_directories(${CMAKE_CURRENT_SOURCE_DIR}/support)
# set(VUQ_BENCH_LIBS_<file name without .cpp> <libraries>)
set(VUQ_BENCH_LIBS_ciphers_bench OpenSSL::Crypto)
set(VUQ_BENCH_LIBS_crc32_bench ZLIB::ZLIB)
set(VUQ_BENCH_LIBS_log_bench spdlog::spdlog)
