# The shipped driver program and library must not read TVXDRV_FAULTS; the
# tests' builds must, or this check proves nothing.
foreach(f IN LISTS SHIPPED)
  file(STRINGS ${f} hits REGEX "TVXDRV_FAULTS")
  if(hits)
    message(FATAL_ERROR "${f} has the fault switches (TVXDRV_FAULTS)")
  endif()
endforeach()
foreach(f IN LISTS FAULTS)
  file(STRINGS ${f} hits REGEX "TVXDRV_FAULTS")
  if(NOT hits)
    message(FATAL_ERROR "${f} lacks TVXDRV_FAULTS: the check of the shipped ones proves nothing")
  endif()
endforeach()
