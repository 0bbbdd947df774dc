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

# facelib_embed_table(TARGET SYMBOL FILE BYTES)
# facelib_embed_binary for a table of a fixed layout: a FILE that is not
# exactly BYTES long stops the configuration. The file is a configure
# dependency, so a retrained file of the wrong size fails the next build too.
function(facelib_embed_table target symbol file bytes)
  get_filename_component(abs "${file}" ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${abs}")
  if(NOT EXISTS "${abs}")
    message(FATAL_ERROR "${symbol}: table file ${abs} is missing")
  endif()
  file(SIZE "${abs}" actual)
  if(NOT actual EQUAL bytes)
    message(FATAL_ERROR "${symbol}: ${abs} holds ${actual} bytes; its layout needs ${bytes}")
  endif()
  facelib_embed_binary(${target} ${symbol} "${abs}")
endfunction()
