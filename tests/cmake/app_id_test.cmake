# The configure-time checks of the application id (cmake/CorvaneAppId.cmake), run as a script:
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P app_id_test.cmake
# Fails with a message naming each case that went wrong.
include(${SOURCE_DIR}/cmake/CorvaneAppId.cmake)

set(failures "")

# Ids a Debian package, a file, a desktop entry and the socket's path all take.
foreach(id corvane corvane-brightmoor a1 9lives game.client corvane-0123456789abcdef0123456789abcde)
    corvane_app_id_problem("${id}" problem)
    if(problem)
        list(APPEND failures "\"${id}\" was refused: ${problem}")
    endif()
endforeach()

# Ids one of them cannot hold: each is refused with a reason.
set(refused
    "" "a" "Corvane" "corvane brightmoor" "corvane/../x" "corvane_x" "-corvane" ".corvane"
    "corvane." "corvane-" "corvane..x" "corvane+x" "游戏" "corvane\ttab" "corvane:rm" "corvane\"x"
    "corvane-0123456789abcdef0123456789abcdef0")
foreach(id IN LISTS refused)
    corvane_app_id_problem("${id}" problem)
    if(NOT problem)
        list(APPEND failures "\"${id}\" was accepted")
    endif()
endforeach()

# The id a build derives from its block: the stock block's, a title's ASCII words, a digest
# for a title without any; two publishers never share one.
set(stock ${WORK_DIR}/stock.txt)
file(WRITE ${stock} "下载器标题<Brightmoor下载器>下载器标题\n")
file(WRITE ${WORK_DIR}/words.txt "下载器标题<Dusk Water 2 下载器>下载器标题\n下载地址<X>下载地址\n")
file(WRITE ${WORK_DIR}/chinese1.txt "下载器标题<暮水下载器>下载器标题\n下载地址<A>下载地址\n")
file(WRITE ${WORK_DIR}/chinese2.txt "下载器标题<暮水下载器>下载器标题\n下载地址<B>下载地址\n")
file(WRITE ${WORK_DIR}/long.txt
     "下载器标题<The Very Long Title Of A Game With Many Words>下载器标题\n")
set(cases
    "${stock}=corvane"
    "${WORK_DIR}/words.txt=corvane-dusk-water-2"
    "${WORK_DIR}/long.txt=corvane-the-very-long-title-of-a-game")
foreach(case IN LISTS cases)
    string(REGEX MATCH "^(.*)=([^=]*)$" ignored "${case}")
    set(block "${CMAKE_MATCH_1}")
    set(expected "${CMAKE_MATCH_2}")
    corvane_derive_app_id("${block}" "${stock}" id)
    if(NOT id STREQUAL expected)
        list(APPEND failures "${block} gave \"${id}\", expected \"${expected}\"")
    endif()
    corvane_app_id_problem("${id}" problem)
    if(problem)
        list(APPEND failures "${block} gave \"${id}\", which is refused: ${problem}")
    endif()
endforeach()
corvane_derive_app_id(${WORK_DIR}/chinese1.txt ${stock} first)
corvane_derive_app_id(${WORK_DIR}/chinese2.txt ${stock} second)
if(NOT first MATCHES "^corvane-[0-9a-f]+$" OR first STREQUAL second)
    list(APPEND failures "titles without ASCII words gave \"${first}\" and \"${second}\"")
endif()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "application id checks failed:\n  ${text}")
endif()
message(STATUS "application id checks passed")
