# `cmake --install <build> --prefix <prefix>` puts the programs in the freedesktop layout:
#   bin/Zenlabox, bin/Vantor               the programs
#   share/zenla/                           read-only resources: deploy.ini, the Flash player
#                                          (ruffle/), SkinRes and the default database when
#                                          the build has them
#   share/applications/zenla.desktop       the program's desktop entry, also the handler of
#                                          "zenla://" links (x-scheme-handler/zenla)
# An installed program finds its resources from its own location (bin/../share/zenla), so it
# runs from any folder.
if(NOT ZENLA_BUILD_UI)
  return()
endif()

set(ZENLA_SHARE_DIR share/zenla)
install(TARGETS Zenlabox Vantor RUNTIME DESTINATION bin)
if(TARGET Tessik)
  install(TARGETS Tessik LIBRARY DESTINATION lib/zenla)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/deploy.ini DESTINATION ${ZENLA_SHARE_DIR})
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ruffle DESTINATION ${ZENLA_SHARE_DIR} OPTIONAL)
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/SkinRes DESTINATION ${ZENLA_SHARE_DIR} OPTIONAL)
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Images DESTINATION ${ZENLA_SHARE_DIR} OPTIONAL)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZNGame.db DESTINATION ${ZENLA_SHARE_DIR} OPTIONAL)

# The desktop entry names the installed program by its full path, which is known only when
# installing (--prefix may differ from the configured prefix).
install(CODE "set(ZENLA_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/src/app/zenla.desktop.in\")
set(ZENLA_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/zenla.desktop\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")")
