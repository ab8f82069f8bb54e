# The pictures listed in vantrel.qrc, compiled into vantrel_core.
#
# qt_add_resources on a static library puts the compiled resources into an
# object library that is linked into every program linking vantrel_core, so
# the pictures are registered before main() runs and no Q_INIT_RESOURCE call
# is needed anywhere. (A .qrc added to the library's sources instead would
# sit in the archive unreferenced, and the linker would drop it.)
#
# vantrel.qrc is the one list of pictures: this file reads its prefix and its
# entries (each one a <file alias="..."> line) and hands them on.
function(vantrel_add_pictures qrc)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qrc})
    file(READ ${qrc} contents)
    get_filename_component(base ${qrc} DIRECTORY)

    string(REGEX MATCHALL "<qresource[^>]*>" sections "${contents}")
    list(LENGTH sections section_count)
    if(NOT section_count EQUAL 1 OR NOT sections MATCHES "prefix=\"([^\"]+)\"")
        message(FATAL_ERROR "${qrc}: expected one <qresource prefix=\"...\">")
    endif()
    set(prefix ${CMAKE_MATCH_1})

    string(REGEX MATCHALL "<file[ >]" all_entries "${contents}")
    string(REGEX MATCHALL "<file alias=\"[^\"]+\">[^<]+</file>" entries "${contents}")
    list(LENGTH all_entries all_count)
    list(LENGTH entries entry_count)
    if(NOT all_count EQUAL entry_count)
        message(FATAL_ERROR "${qrc}: every <file> needs an alias, as <file alias=\"a\">path</file>")
    endif()

    set(files)
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "<file alias=\"([^\"]+)\">([^<]+)</file>" _ "${entry}")
        set(file ${base}/${CMAKE_MATCH_2})
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "${qrc}: ${CMAKE_MATCH_2} does not exist")
        endif()
        set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${CMAKE_MATCH_1})
        list(APPEND files ${file})
    endforeach()

    qt_add_resources(vantrel_core vantrel_pictures PREFIX ${prefix} FILES ${files})
endfunction()

vantrel_add_pictures(${CMAKE_CURRENT_LIST_DIR}/vantrel.qrc)
