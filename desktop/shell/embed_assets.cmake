# Writes the embedded page table: an assembly file that includes every file of
# DIST byte for byte (.incbin) and a C++ table from "/path" to those bytes.
# Run as: cmake -DDIST=... -DOUT_S=... -DOUT_CPP=... -P embed_assets.cmake

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)

set(asm "\t.section .rodata\n")
set(decls "")
set(rows "")
set(index 0)
foreach(rel ${files})
  set(sym "lv_asset_${index}")
  string(APPEND asm "\t.globl ${sym}\n\t.globl ${sym}_end\n\t.balign 16\n${sym}:\n\t.incbin \"${DIST}/${rel}\"\n${sym}_end:\n\t.byte 0\n")
  string(APPEND decls "extern const char ${sym}[];\nextern const char ${sym}_end[];\n")
  string(APPEND rows "    {\"/${rel}\", ${sym}, ${sym}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

set(cpp "// Generated from the interface's built files; do not edit.\n#include \"shell/embedded_assets.hpp\"\n\nextern \"C\" {\n${decls}}\n\nnamespace larkvane::shell {\n\nconst std::vector<EmbeddedAsset>& embedded_assets() {\n  static const std::vector<EmbeddedAsset> table = {\n${rows}  };\n  return table;\n}\n\n}  // namespace larkvane::shell\n")

# Rewrite only on change, so that an unchanged interface does not relink.
foreach(pair "OUT_S;asm" "OUT_CPP;cpp")
  list(GET pair 0 out_var)
  list(GET pair 1 text_var)
  set(old "")
  if(EXISTS "${${out_var}}")
    file(READ "${${out_var}}" old)
  endif()
  if(NOT old STREQUAL "${${text_var}}")
    file(WRITE "${${out_var}}" "${${text_var}}")
  endif()
endforeach()
