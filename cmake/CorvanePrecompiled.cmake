option(CORVANE_PCH "Precompile the large library headers (Qt, GoogleTest, cpp-httplib, JSON) once for the targets that parse them in many sources" ON)

# corvane_precompile(<target> <header>...): every source of the target starts from these
# headers compiled once for the target, instead of parsing them again (Qt Widgets, GoogleTest and
# cpp-httplib take seconds each per source).
function(corvane_precompile target)
    if(CORVANE_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# corvane_reuse_precompiled(<target> <owner>): the target's sources use the headers <owner>
# precompiled. GCC takes a precompiled header only from a compilation with the same code options,
# position-independence included: the owner and the target must agree.
function(corvane_reuse_precompiled target owner)
    if(CORVANE_PCH)
        target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
endfunction()
