# VANTREL_OAUTH_CLIENT_IDS as the configuration reads it
# (src/oauth/ClientIds.cmake run as a script): the values it takes and what
# it reads them as, and the malformed ones that stop it with a message.
# Run with -DCLIENT_IDS=<that file>.

set(failures 0)
function(check value expect_rc expect_text)
    execute_process(COMMAND ${CMAKE_COMMAND} "-DVANTREL_OAUTH_CLIENT_IDS=${value}" -P ${CLIENT_IDS}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
    string(STRIP "${text}" text)
    set(failed 1)
    if(rc EQUAL 0)
        set(failed 0)
    endif()
    if(NOT failed EQUAL expect_rc OR NOT text MATCHES "${expect_text}")
        message("FAIL: [${value}] gave ${rc}: ${text}")
        math(EXPR n "${failures} + 1")
        set(failures ${n} PARENT_SCOPE)
    endif()
endfunction()

check("" 0 "google= secret= microsoft=$")
check("google=1-a.apps.example:GOCSPX-x_y" 0 "google=1-a.apps.example secret=GOCSPX-x_y microsoft=$")
check("microsoft=0000-1111;google=g.example" 0 "google=g.example secret= microsoft=0000-1111")
check("google=g;" 0 "google=g secret= microsoft=$")
check("google" 1 "\"google\" is not <provider>=<client id>")
check("Google=g" 1 "\"Google=g\" is not <provider>=<client id>")
check("yahoo=y" 1 "unknown provider \"yahoo\"")
check("google=a;google=b" 1 "\"google\" is given twice")
check("google=" 1 "\"google=\" is not google=<client id>")
check("google=a:" 1 "\"google=a:\" is not google=<client id>")
check("google=a:b:c" 1 "is not google=<client id>")
check("google=a b" 1 "is not google=<client id>")
check("google=a\"b" 1 "is not google=<client id>")
check("microsoft=m:s" 1 "microsoft takes a client id alone")
check("microsoft=m\\" 1 "is not microsoft=<client id>")

if(failures)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
