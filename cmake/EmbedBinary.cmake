# facelib_embed_binary(TARGET SYMBOL FILE)
# Links the bytes of FILE into TARGET as an exported read-only object named
# SYMBOL (C linkage), through the assembler's .incbin. The file stays a binary
# in the tree; no generated C arrays.
function(facelib_embed_binary target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${asm}.in"
"    .section .rodata.${symbol},\"a\"
    .global ${symbol}
    .type ${symbol}, %object
    .balign 16
${symbol}:
    .incbin \"${abs}\"
${symbol}_end:
    .size ${symbol}, ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",%progbits
")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
