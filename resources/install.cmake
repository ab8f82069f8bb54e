# Desktop integration: the menu entry, the software centre's description
# (AppStream metadata), and the pictures in the hicolor icon
# theme, where the menu entry (Icon=vantrel) and a tray host that takes icons
# by name find them. The program's own icon is the mailbox with mail waiting;
# vantrel-havemail and vantrel-nomail are the two tray pictures, and
# vantrel-checkfailed the tray's picture while a check fails.
#
# Only the sizes that hicolor's index.theme lists are installed: a folder the
# theme does not list (20x20, 40x40 ...) is never searched. The program
# itself carries every size in its resources.
include(GNUInstallDirs)

# The menu entry and the metadata carry one id, a reverse domain name as
# AppStream asks; the program names the same entry (its desktop file name)
# to the desktop.
set(VANTREL_APP_ID org.example.vantrel)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${VANTREL_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${VANTREL_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

function(vantrel_install_icons size folder)
    set(pictures ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pictures)
    set(destination ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}/apps)
    install(FILES ${pictures}/havemail-${size}.png DESTINATION ${destination} RENAME vantrel.png)
    install(FILES ${pictures}/havemail-${size}.png DESTINATION ${destination} RENAME vantrel-havemail.png)
    install(FILES ${pictures}/nomail-${size}.png DESTINATION ${destination} RENAME vantrel-nomail.png)
    install(FILES ${pictures}/checkfailed-${size}.png DESTINATION ${destination} RENAME vantrel-checkfailed.png)
endfunction()

foreach(size 16 22 24 32 48 64 96 128)
    vantrel_install_icons(${size} ${size}x${size})
endforeach()
# The double-density folders: NxN@2 holds the picture of 2N pixels.
foreach(size 16 22 24 32 48 64)
    math(EXPR double "${size} * 2")
    vantrel_install_icons(${double} ${size}x${size}@2)
endforeach()

set(scalable ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pictures/havemail.svg DESTINATION ${scalable} RENAME vantrel.svg)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pictures/havemail.svg DESTINATION ${scalable} RENAME vantrel-havemail.svg)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pictures/nomail.svg DESTINATION ${scalable} RENAME vantrel-nomail.svg)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pictures/checkfailed.svg DESTINATION ${scalable} RENAME vantrel-checkfailed.svg)

# The manual page, vantrel(1).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
