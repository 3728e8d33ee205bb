# The installed layout (`make install`, PREFIX defaulting to ~/.local):
#
#   lib/vellomar/<version>/vellomar            the executable
#   lib/vellomar/<version>/webext/…            the web-process extension
#   lib/vellomar/current -> <version>          switched atomically by updates
#   bin/vellomar -> ../lib/vellomar/current/vellomar
#   share/applications/com.vellomar.desktop.desktop
#   share/icons/hicolor/<n>x<n>/apps/com.vellomar.desktop.png, scalable/apps/….svg
#
# An update package holds one version folder's contents; the updater unpacks
# it beside the others and turns the "current" link to it.

# Folders made on the way are 0755 whatever the installing user's umask, the
# mode the updater gives the version folders it lays down.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# vellomar_install_layout(EXECUTABLE target VERSION v [COMPONENT c]): the rules
# for one executable; a COMPONENT other than the default is left out of a
# plain install (the update tests install their own builds that way).
function(vellomar_install_layout)
  cmake_parse_arguments(L "" "EXECUTABLE;VERSION;COMPONENT" "" ${ARGN})
  set(scope)
  if(L_COMPONENT)
    set(scope COMPONENT ${L_COMPONENT} EXCLUDE_FROM_ALL)
  endif()
  set(dir lib/vellomar/${L_VERSION})
  install(PROGRAMS $<TARGET_FILE:${L_EXECUTABLE}> DESTINATION ${dir} RENAME vellomar ${scope})
  install(FILES $<TARGET_FILE:vellomar_webext> DESTINATION ${dir}/webext ${scope})

  foreach(size 16 24 32 48 64 256)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME com.vellomar.desktop.png ${scope})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
          DESTINATION share/icons/hicolor/scalable/apps RENAME com.vellomar.desktop.svg ${scope})

  # The links and the desktop entry name the prefix chosen at install time.
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/bin\" \"\${root}/share/applications\")
    # A new link renamed over the old one: the switch is atomic, as an update's.
    file(REMOVE \"\${root}/lib/vellomar/.current-next\")
    file(CREATE_LINK \"${L_VERSION}\" \"\${root}/lib/vellomar/.current-next\" SYMBOLIC)
    file(RENAME \"\${root}/lib/vellomar/.current-next\" \"\${root}/lib/vellomar/current\")
    file(REMOVE \"\${root}/bin/vellomar\")
    file(CREATE_LINK \"../lib/vellomar/current/vellomar\" \"\${root}/bin/vellomar\" SYMBOLIC)
    include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")
    vellomar_write_desktop_entry(\"${PROJECT_SOURCE_DIR}/packaging/com.vellomar.desktop.desktop.in\"
      \"\${root}/share/applications/com.vellomar.desktop.desktop\" \"\${CMAKE_INSTALL_PREFIX}/bin/vellomar\")
    message(STATUS \"Installed: \${root}/lib/vellomar/${L_VERSION} (current), \${root}/bin/vellomar\")
  " ${scope})
endfunction()
