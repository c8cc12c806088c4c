# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (GCC, POSIX threads).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DDALVO_WINDOWS_DEPS=<prefix>
#
# <prefix> is what scripts/windows/deps prints. Libraries, headers, CMake
# packages and pkg-config files are looked up only in the mingw sysroot and in
# that prefix (and its openssl/ folder), never in the build machine's /usr.
# Executables link the C++ runtime, libgcc and winpthread statically, so they
# need no DLL beyond Windows' own. Programs built here run through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR), which is how ctest runs the tests.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DALVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(DALVO_MINGW_SYSROOT /usr/${DALVO_MINGW_TRIPLE})

set(CMAKE_C_COMPILER ${DALVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DALVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DALVO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${DALVO_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${DALVO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${DALVO_MINGW_TRIPLE}-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${DALVO_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${DALVO_MINGW_TRIPLE}-strip CACHE FILEPATH "")

# The dependency prefix: from -DDALVO_WINDOWS_DEPS, else from the environment
# (try_compile projects see it through CMAKE_TRY_COMPILE_PLATFORM_VARIABLES).
if(NOT DALVO_WINDOWS_DEPS AND DEFINED ENV{DALVO_WINDOWS_DEPS})
  set(DALVO_WINDOWS_DEPS "$ENV{DALVO_WINDOWS_DEPS}")
endif()
set(DALVO_WINDOWS_DEPS "${DALVO_WINDOWS_DEPS}" CACHE PATH
    "Prefix with the static Windows libraries (printed by scripts/windows/deps)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DALVO_WINDOWS_DEPS)

set(_dalvo_roots ${DALVO_MINGW_SYSROOT})
if(DALVO_WINDOWS_DEPS)
  # OpenSSL (for the test binary only) sits in its own folder of the prefix.
  list(PREPEND _dalvo_roots ${DALVO_WINDOWS_DEPS})
  if(IS_DIRECTORY "${DALVO_WINDOWS_DEPS}/openssl")
    list(PREPEND _dalvo_roots ${DALVO_WINDOWS_DEPS}/openssl)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH ${_dalvo_roots})
foreach(_dalvo_root IN LISTS _dalvo_roots)
  list(APPEND CMAKE_PREFIX_PATH ${_dalvo_root})
endforeach()
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
# Build tools (windres, python, wine) come from the build machine; everything
# that gets linked comes only from the roots above.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the sysroot also has import libraries (libz.dll.a)
# whose DLLs would have to ship with the program. CMake's platform file sets
# the suffixes after this file runs, so the override file sets them again.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/windows/mingw-w64-static.cmake)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

# pkg-config: only the prefix's and the sysroot's .pc files, and the flags for
# static linking (Libs.private, Requires.private) in every answer.
set(_dalvo_pc "")
foreach(_dalvo_root IN LISTS _dalvo_roots)
  list(APPEND _dalvo_pc ${_dalvo_root}/lib/pkgconfig ${_dalvo_root}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" _dalvo_pc "${_dalvo_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_dalvo_pc}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments always passed to pkg-config")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Runs the built .exe files (tests, try_run) under Wine, headless.
get_filename_component(_dalvo_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_dalvo_repo}/scripts/windows/wine-run)
