# The libraries on Linux: Debian's packages (scripts/setup installs them).
# dalvo_deps carries what the launcher's code links; dalvo_window_deps what
# the GTK + WebKitGTK window adds.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(ZLIB REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
find_package(leveldb REQUIRED)

add_library(dalvo_deps INTERFACE)
# The cache's workers inflate (zlib) and decode LZMA (liblzma) the archive's
# entries themselves.
target_link_libraries(dalvo_deps INTERFACE
  CURL::libcurl OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads
  PkgConfig::RE2 PkgConfig::HTTPLIB PkgConfig::LIBZIP ZLIB::ZLIB PkgConfig::LZMA leveldb::leveldb
  ${CMAKE_DL_LIBS})
# Stack traces name their functions through GCC's libbacktrace (Boost.Stacktrace's
# header-only backend), which reads the executable's own symbol table.
find_path(BOOST_STACKTRACE_INCLUDE boost/stacktrace/frame.hpp REQUIRED)
find_library(LIBBACKTRACE backtrace HINTS ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} REQUIRED)
target_include_directories(dalvo_deps INTERFACE ${BOOST_STACKTRACE_INCLUDE})
target_link_libraries(dalvo_deps INTERFACE ${LIBBACKTRACE})

add_library(dalvo_window_deps INTERFACE)
target_link_libraries(dalvo_window_deps INTERFACE
  nlohmann_json::nlohmann_json Threads::Threads PkgConfig::GTK PkgConfig::WEBKIT)
