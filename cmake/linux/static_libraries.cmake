# Libraries linked in where Debian ships their static archive: every shared library costs the program's
# start its loading and symbol binding, paid by each short command (kivo --version). The Windows build
# links everything statically already and does not include this file.

# kivo_link_static(<imported target> <archive name>): the target links the archive (libfoo.a) instead of
# the shared library when the archive is there.
function(kivo_link_static target archive)
  find_library(KIVO_STATIC_${archive} NAMES ${archive})
  if(NOT KIVO_STATIC_${archive})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES ${KIVO_STATIC_${archive}})
  else()
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${KIVO_STATIC_${archive}})
    get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
    foreach(configuration IN LISTS configurations)
      if(configuration)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${configuration} ${KIVO_STATIC_${archive}})
      endif()
    endforeach()
  endif()
endfunction()
