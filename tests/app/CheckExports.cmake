# cmake -DEXECUTABLE=path -P CheckExports.cmake: fails unless every heap function is a dynamic
# symbol defined by the executable, and so is every yrn function of the graphics library.
set(names
    uvoHeapCreate uvoHeapDestroy uvoHeapAllocate uvoHeapFree uvoHeapReallocate uvoHeapGetLength
    uvoHeapLock uvoHeapUnlock uvoHeapDump uvoHeapGetGlobalFlag uvoHeapSetGlobalFlag uvoHeapHookNoMemory
    uvoGetGlobalHeap uvoFreeGlobalHeap uvoVerifyHeapChain
    uvoStackHeapCreate uvoStackHeapDestroy uvoStackHeapAllocate uvoStackHeapFree
    yrnGetLibraryVersion yrnInitializeLibrary yrnCloseLibrary yrnInitializeTask yrnCloseTask
    yrnEnableProcessorType yrnDisableProcessorType yrnGetEnabledProcessorType)
execute_process(COMMAND nm -D --defined-only "${EXECUTABLE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${EXECUTABLE}")
endif()
set(missing)
foreach(name IN LISTS names)
  if(NOT symbols MATCHES "[0-9a-fA-F]+ T ${name}\n")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported by ${EXECUTABLE}: ${missing}")
endif()
