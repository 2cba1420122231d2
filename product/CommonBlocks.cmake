# orbel_splice_common(TEXT_VAR SOURCE BLOCK): puts the text of
# product/common/BLOCK (a file ending in .sh) in place of its marker line in
# the variable TEXT_VAR, which holds the text of SOURCE. The marker line of
# common/password_from_line.sh, for one, is
#   # SHARED password_from_line (the build puts common/password_from_line.sh here)
# Used for the product scripts and for the launcher text the configuration tool
# carries, so every copy of a block is the same.
function(orbel_splice_common text_var source block)
  set(_file "${PROJECT_SOURCE_DIR}/product/common/${block}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
  file(READ "${_file}" _block)
  string(REGEX REPLACE "\\.sh$" "" _name "${block}")
  set(_marker "# SHARED ${_name} (the build puts common/${block} here)\n")
  string(FIND "${${text_var}}" "${_marker}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${source} has no marker of common/${block}")
  endif()
  string(REPLACE "${_marker}" "${_block}" _text "${${text_var}}")
  set(${text_var} "${_text}" PARENT_SCOPE)
endfunction()

# orbel_write_if_changed(PATH TEXT): writes TEXT to PATH unless PATH holds it
# already, so that what depends on PATH is not built again for nothing.
function(orbel_write_if_changed path text)
  set(_written "")
  if(EXISTS "${path}")
    file(READ "${path}" _written)
  endif()
  if(NOT _written STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
