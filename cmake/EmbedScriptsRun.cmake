# Writes OUT: a C++ file holding each of FILES as a raw string constant. A folder is one
# script: its .js files in name order inside one function in strict mode, so that its parts
# share their declarations and leave none behind for the next evaluation in the same world.
string(REPLACE "|" ";" FILES "${FILES}")

# Every byte of a script is sent, escaped and parsed again in each conversion: whole-line
# comments and indentation are left out. Lines stay where they are, so that an error's line
# number still points into the file. A script with a template literal, which may hold
# either, is kept whole.
function(vtrx_strip_script text out)
  set(_t "\n${text}")
  string(REGEX REPLACE "\n[ \t]*//[^\n]*" "\n" _t "${_t}")
  if(_t MATCHES "`")
    set(${out} "${text}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\n[ \t]+" "\n" _t "${_t}")
  string(SUBSTRING "${_t}" 1 -1 _t)
  set(${out} "${_t}" PARENT_SCOPE)
endfunction()

set(_body "// Generated from the page scripts; do not edit.\n")
foreach(_f ${FILES})
  get_filename_component(_stem ${_f} NAME_WE)
  string(REPLACE "_" ";" _parts ${_stem})
  set(_name "")
  foreach(_p ${_parts})
    string(SUBSTRING ${_p} 0 1 _h)
    string(TOUPPER ${_h} _h)
    string(SUBSTRING ${_p} 1 -1 _t)
    string(APPEND _name "${_h}${_t}")
  endforeach()
  if(IS_DIRECTORY ${_f})
    file(GLOB _in ${_f}/*.js)
    list(SORT _in)
    set(_text "(function () {\n'use strict';\n")
    foreach(_part ${_in})
      file(READ ${_part} _part_text)
      vtrx_strip_script("${_part_text}" _part_text)
      string(APPEND _text "${_part_text}\n")
    endforeach()
    string(APPEND _text "})();\n")
  else()
    file(READ ${_f} _text)
    vtrx_strip_script("${_text}" _text)
  endif()
  string(APPEND _body "extern const char* const k${_name}Js;\nconst char* const k${_name}Js = R\"VTRXJS(${_text})VTRXJS\";\n")
endforeach()
file(WRITE ${OUT} "${_body}")
