# The runtime DLLs of the mingw-w64 toolchain (libstdc++, libgcc, winpthread)
# beside the library and the programs, so that the tests and a game find them.
set(BW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}")
    find_file(found_${dll} ${dll} PATHS ${CMAKE_FIND_ROOT_PATH}/lib ${CMAKE_FIND_ROOT_PATH}/bin
      NO_DEFAULT_PATH)
    set(found ${found_${dll}})
  endif()
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "Brindlewick: the runtime DLL ${dll} of the toolchain was not found")
  endif()
  list(APPEND BW_RUNTIME_DLLS ${found})
endforeach()
file(COPY ${BW_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${BW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
