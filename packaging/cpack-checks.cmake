# Read by cpack before it builds the packages. The paths inside the service unit and the manuals are
# fixed at configure time, so a package is only right for a build configured for /usr.
if(NOT CPACK_WOGENZORN_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_WOGENZORN_INSTALL_PREFIX})")
endif()
