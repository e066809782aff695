# How every module a host loads at run time is linked: on Win32 a DLL named
# without the "lib" prefix, exporting exactly the names of its .def file when
# it has one, and carrying the compiler's runtime inside, so that it loads on
# a clean Windows; elsewhere a shared object that must resolve every symbol it
# uses. Usage: rastrum_loadable_module(target [file.def])
function(rastrum_loadable_module target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(ARGC GREATER 1)
      target_sources(${target} PRIVATE ${ARGV1})
    endif()
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  else()
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
