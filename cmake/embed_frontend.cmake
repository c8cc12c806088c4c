# Writes a C++ source that carries every file under FRONTEND_DIR in the
# executable (assembler .incbin: no copy through a hex dump, any file size).
# Usage: cmake -DFRONTEND_DIR=... -DOUTPUT=... [-DWINDOWS=ON] -P embed_frontend.cmake
# (Windows' object files, PE/COFF, name the read-only section .rdata and know
# no hidden symbols; the executable exports nothing there anyway.)
if(WINDOWS)
  set(section ".section .rdata,\\\"dr\\\"")
  set(leave ".text")
else()
  set(section ".section .rodata")
  set(leave ".previous")
endif()
file(GLOB_RECURSE files RELATIVE "${FRONTEND_DIR}" "${FRONTEND_DIR}/*")
list(SORT files)
set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  get_filename_component(ext "${rel}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(mime "application/octet-stream")
  if(ext STREQUAL ".html")
    set(mime "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(mime "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(mime "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".json")
    set(mime "application/json")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  elseif(ext STREQUAL ".gif")
    set(mime "image/gif")
  elseif(ext STREQUAL ".webp")
    set(mime "image/webp")
  elseif(ext STREQUAL ".ico")
    set(mime "image/x-icon")
  elseif(ext STREQUAL ".woff2")
    set(mime "font/woff2")
  endif()
  set(sym "dalvo_asset_${i}")
  if(WINDOWS)
    string(APPEND asm "    \".globl ${sym}_begin\\n.globl ${sym}_end\\n\"\n")
  else()
    string(APPEND asm "    \".globl ${sym}_begin\\n.hidden ${sym}_begin\\n.globl ${sym}_end\\n.hidden ${sym}_end\\n\"\n")
  endif()
  string(APPEND asm "    \"${sym}_begin:\\n.incbin \\\"${FRONTEND_DIR}/${rel}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n")
  string(APPEND decls "extern \"C\" const char ${sym}_begin[], ${sym}_end[];\n")
  string(APPEND table "    {\"${rel}\", {${sym}_begin, size_t(${sym}_end - ${sym}_begin)}, \"${mime}\"},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(content "// Generated from frontend/ at build time; do not edit.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include \"shell/assets.h\"

__asm__(\"${section}\\n.balign 16\\n\"
${asm}    \"${leave}\\n\");

${decls}
namespace dalvo {
namespace {
const Asset kAssets[] = {
${table}};
}  // namespace

const Asset* findAsset(std::string_view path) {
  auto it = std::find_if(std::begin(kAssets), std::end(kAssets),
                         [&](const Asset& a) { return a.path == path; });
  return it == std::end(kAssets) ? nullptr : it;
}

}  // namespace dalvo
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
