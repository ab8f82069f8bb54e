# The program's translations: each Qt Linguist source translations/*.ts is
# compiled by lrelease into a .qm file at build time, and the .qm files are
# compiled into vantrel_core as resources under ":/translations", so that
# the program finds them wherever it runs from (the build tree or an
# installed copy) and nothing has to be looked up on disk.
#
# lrelease is Qt 6's own (qt6-l10n-tools): the one on PATH may belong to Qt 5
# and write files in an older format, so only Qt 6's folders are searched.
find_program(VANTREL_LRELEASE lrelease REQUIRED NO_DEFAULT_PATH
    PATHS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS} /usr/lib/qt6/bin)

function(vantrel_add_translations)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/*.ts)
    set(folder ${CMAKE_BINARY_DIR}/translations)
    file(MAKE_DIRECTORY ${folder})
    set(compiled)
    foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME_WE)
        set(qm ${folder}/${name}.qm)
        add_custom_command(OUTPUT ${qm}
            COMMAND ${VANTREL_LRELEASE} -silent ${source} -qm ${qm}
            DEPENDS ${source}
            COMMENT "Compiling the translation ${name}"
            VERBATIM)
        list(APPEND compiled ${qm})
    endforeach()
    qt_add_resources(vantrel_core vantrel_translations PREFIX /translations BASE ${folder} FILES ${compiled})
endfunction()

vantrel_add_translations()
