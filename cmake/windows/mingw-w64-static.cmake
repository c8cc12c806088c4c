# Loaded by cmake/mingw-w64.cmake (CMAKE_USER_MAKE_RULES_OVERRIDE), after
# CMake's Windows-GNU platform file, which would otherwise prefer import
# libraries (libz.dll.a) over static archives in every find_library and in
# the libraries pkg_check_modules resolves.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
