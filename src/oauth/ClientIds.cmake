# The OAuth 2.0 client ids that whoever builds the program registered with
# the two large mail providers (src/oauth/OAuthPresets.h), from the cache
# string VANTREL_OAUTH_CLIENT_IDS:
#
#     google=<client id>[:<client secret>];microsoft=<client id>
#
# Either item may be left out, and the string may be empty (the default):
# the program then fills in no client id and the user types their own. The
# secret is the one the provider gives an installed-app client, which is no
# secret there (RFC 8252 section 8.5); a Microsoft desktop client is public
# and has none. An id or secret is letters, digits and "-._~" alone, so
# that it goes into the code as it stands. Anything else stops the
# configuration with a message that says what is wrong.
#
# Run as a script (cmake -DVANTREL_OAUTH_CLIENT_IDS=... -P ClientIds.cmake)
# it checks a value and prints what it was read as.

# In <prefix>_GOOGLE_ID, <prefix>_GOOGLE_SECRET and <prefix>_MICROSOFT_ID:
# what text holds (empty where it gives nothing).
function(vantrel_parse_oauth_client_ids text prefix)
    set(google_id "")
    set(google_secret "")
    set(microsoft_id "")
    set(seen "")
    set(word "[A-Za-z0-9._~-]+")
    set(format "google=<client id>[:<client secret>];microsoft=<client id>")
    foreach(item IN LISTS text)
        if(item STREQUAL "")
            continue()
        endif()
        if(NOT item MATCHES "^([a-z]+)=(.*)$")
            message(FATAL_ERROR "VANTREL_OAUTH_CLIENT_IDS: \"${item}\" is not <provider>=<client id>; "
                                "the format is ${format}")
        endif()
        set(provider "${CMAKE_MATCH_1}")
        set(value "${CMAKE_MATCH_2}")
        if(NOT provider STREQUAL "google" AND NOT provider STREQUAL "microsoft")
            message(FATAL_ERROR "VANTREL_OAUTH_CLIENT_IDS: unknown provider \"${provider}\" "
                                "(known: google, microsoft); the format is ${format}")
        endif()
        list(FIND seen ${provider} before)
        if(NOT before EQUAL -1)
            message(FATAL_ERROR "VANTREL_OAUTH_CLIENT_IDS: \"${provider}\" is given twice")
        endif()
        list(APPEND seen ${provider})
        if(provider STREQUAL "google" AND value MATCHES "^(${word})(:(${word}))?$")
            set(google_id "${CMAKE_MATCH_1}")
            set(google_secret "${CMAKE_MATCH_3}")
        elseif(provider STREQUAL "microsoft" AND value MATCHES "^${word}$")
            set(microsoft_id "${value}")
        elseif(provider STREQUAL "microsoft" AND value MATCHES ":")
            message(FATAL_ERROR "VANTREL_OAUTH_CLIENT_IDS: microsoft takes a client id alone, "
                                "without a secret (its desktop clients are public)")
        elseif(provider STREQUAL "google")
            message(FATAL_ERROR "VANTREL_OAUTH_CLIENT_IDS: \"${item}\" is not google=<client id>[:<client secret>] "
                                "with an id and a secret of letters, digits and -._~ alone")
        else()
            message(FATAL_ERROR "VANTREL_OAUTH_CLIENT_IDS: \"${item}\" is not microsoft=<client id> "
                                "with an id of letters, digits and -._~ alone")
        endif()
    endforeach()
    set(${prefix}_GOOGLE_ID "${google_id}" PARENT_SCOPE)
    set(${prefix}_GOOGLE_SECRET "${google_secret}" PARENT_SCOPE)
    set(${prefix}_MICROSOFT_ID "${microsoft_id}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vantrel_parse_oauth_client_ids("${VANTREL_OAUTH_CLIENT_IDS}" ids)
    message("google=${ids_GOOGLE_ID} secret=${ids_GOOGLE_SECRET} microsoft=${ids_MICROSOFT_ID}")
    return()
endif()

set(VANTREL_OAUTH_CLIENT_IDS "" CACHE STRING
    "OAuth 2.0 client ids registered for this build: google=<client id>[:<client secret>];microsoft=<client id>")
vantrel_parse_oauth_client_ids("${VANTREL_OAUTH_CLIENT_IDS}" VANTREL_OAUTH)
# Into the presets alone: a change of the ids rebuilds that one file.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/OAuthPresets.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "VANTREL_OAUTH_GOOGLE_CLIENT_ID=\"${VANTREL_OAUTH_GOOGLE_ID}\""
    "VANTREL_OAUTH_GOOGLE_CLIENT_SECRET=\"${VANTREL_OAUTH_GOOGLE_SECRET}\""
    "VANTREL_OAUTH_MICROSOFT_CLIENT_ID=\"${VANTREL_OAUTH_MICROSOFT_ID}\"")
