# Page scripts live as .js files and are compiled into the binary as string constants.
# vtrx_embed_scripts(<target> <dir>) generates <dir>_scripts.cc with one
# `extern const char* const k<Name>Js` per file (file name in CamelCase), and one per folder
# of parts under scripts/ (folder name in CamelCase): its .js files in name order, inside one
# function in strict mode, evaluated as one script.
function(vtrx_embed_scripts target dir)
  set(_scripts ${CMAKE_SOURCE_DIR}/${dir}/scripts)
  file(GLOB _js CONFIGURE_DEPENDS ${_scripts}/*.js)
  file(GLOB _parts CONFIGURE_DEPENDS ${_scripts}/*/*.js)
  set(_items ${_js})
  foreach(_part ${_parts})
    get_filename_component(_folder ${_part} DIRECTORY)
    list(APPEND _items ${_folder})
  endforeach()
  list(REMOVE_DUPLICATES _items)
  if(NOT _items)
    return()
  endif()
  set(_out ${CMAKE_BINARY_DIR}/generated/${dir}_scripts.cc)
  string(REPLACE ";" "|" _files "${_items}")
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DFILES=${_files} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedScriptsRun.cmake
    DEPENDS ${_js} ${_parts} ${CMAKE_SOURCE_DIR}/cmake/EmbedScriptsRun.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()
