# Page scripts live as .js files and are compiled into the binary as string constants.
# vtrx_embed_scripts(<target> <dir>) generates <dir>_scripts.cc with one
# `extern const char* const k<Name>Js` per file (file name in CamelCase).
function(vtrx_embed_scripts target dir)
  file(GLOB _js CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/scripts/*.js)
  if(NOT _js)
    return()
  endif()
  set(_out ${CMAKE_BINARY_DIR}/generated/${dir}_scripts.cc)
  string(REPLACE ";" "|" _files "${_js}")
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DFILES=${_files} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedScriptsRun.cmake
    DEPENDS ${_js} ${CMAKE_SOURCE_DIR}/cmake/EmbedScriptsRun.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()
