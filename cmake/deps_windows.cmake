# The libraries for Windows: static, from the prefix scripts/windows/deps
# builds out of Debian's sources (the toolchain file cmake/mingw-w64.cmake
# points every lookup there and asks pkg-config for static flags). HTTPS
# goes through Windows' own Schannel, SHA-256 and random bytes through its
# CNG (BCrypt): no OpenSSL in the launcher.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(leveldb REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(re2 REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
find_path(HTTPLIB_INCLUDE httplib.h REQUIRED)

add_library(dalvo_deps INTERFACE)
target_compile_definitions(dalvo_deps INTERFACE
  WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00
  CURL_STATICLIB LZMA_API_STATIC)
target_include_directories(dalvo_deps INTERFACE ${HTTPLIB_INCLUDE})
target_link_libraries(dalvo_deps INTERFACE
  PkgConfig::CURL nlohmann_json::nlohmann_json Threads::Threads re2::re2
  PkgConfig::LIBZIP ZLIB::ZLIB PkgConfig::LZMA leveldb::leveldb
  ws2_32 bcrypt crypt32 secur32 advapi32 shell32 ole32 user32 iphlpapi)
