# The application id: the name every file of one copy of the program carries (its executable,
# desktop entry, icon, data folder, lock and single-instance socket), so that the copies of two
# publishers installed on one machine never share a file.
#
# corvane_app_id_problem(ID OUT): OUT is empty when ID can name all of those, else the reason
# it cannot. The id becomes a Debian package name, a file name, a desktop entry's and an
# AppStream component's id, and part of a socket path of at most 107 bytes.
function(corvane_app_id_problem id out)
    string(LENGTH "${id}" length)
    set(problem "")
    if(length LESS 2)
        set(problem "it must have at least 2 characters")
    elseif(length GREATER 40)
        set(problem "it must have at most 40 characters (the single-instance socket's path "
                    "has to fit in 107 bytes)")
    elseif(NOT id MATCHES "^[a-z0-9][a-z0-9.-]*$")
        set(problem "it may hold only lower-case ASCII letters, digits, '-' and '.', and must "
                    "start with a letter or a digit (a Debian package name, a desktop entry "
                    "and an AppStream id all take it)")
    elseif(id MATCHES "\\.\\.|\\.$|-$")
        set(problem "it must not end in '.' or '-' nor hold \"..\"")
    endif()
    string(JOIN "" problem ${problem})
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# corvane_derive_app_id(BLOCK_FILE STOCK_BLOCK_FILE OUT): the id of a build that names none.
# The stock block gives "corvane"; a publisher's gives "corvane-" and the ASCII words of its
# window title ("Brightmoor下载器" → corvane-brightmoor), or, for a title without any,
# "corvane-" and the start of the block's SHA-256, so that two publishers still differ.
function(corvane_derive_app_id block stock out)
    get_filename_component(block_real "${block}" REALPATH)
    get_filename_component(stock_real "${stock}" REALPATH)
    if(block_real STREQUAL stock_real)
        set(${out} corvane PARENT_SCOPE)
        return()
    endif()
    file(READ "${block}" content)
    set(words "")
    if(content MATCHES "下载器标题<([^>\n]*)>下载器标题")
        string(TOLOWER "${CMAKE_MATCH_1}" title)
        string(REGEX MATCHALL "[a-z0-9]+" words "${title}")
    endif()
    if(words)
        string(JOIN "-" suffix ${words})
        string(SUBSTRING "${suffix}" 0 30 suffix)
        string(REGEX REPLACE "-+$" "" suffix "${suffix}")
    else()
        file(SHA256 "${block}" digest)
        string(SUBSTRING "${digest}" 0 8 suffix)
    endif()
    set(${out} "corvane-${suffix}" PARENT_SCOPE)
endfunction()
