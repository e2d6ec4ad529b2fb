# Every module is one static library made of the sources in its folder (and sub-folders), so adding a
# file needs no edit here.
function(sonvela_module_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
