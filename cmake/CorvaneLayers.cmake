# corvane_layer(<name> SOURCES <file>... [USES <layer>...] [LINKS <target>...]
#               [PRIVATE_LINKS <target>...] [PIC])
#
# PIC: position-independent and hidden, for the layers the archive library links too.
#
# One folder of core as a static library `corvane_<name>`. Its headers are reachable as
# "core/<name>/…" only through an include tree of its own in the build directory, which holds
# nothing but this folder; a library sees the trees of the layers it USES (and theirs, through
# the link), and no other. So an include of a folder the layer does not use fails to compile,
# and a call into one fails to link: the layer order is checked by every build.
function(corvane_layer name)
    cmake_parse_arguments(ARG "PIC" "" "SOURCES;USES;LINKS;PRIVATE_LINKS" ${ARGN})
    set(target corvane_${name})
    add_library(${target} STATIC ${ARG_SOURCES})
    corvane_warnings(${target})

    set(tree ${PROJECT_BINARY_DIR}/layers/${name})
    file(MAKE_DIRECTORY ${tree}/core)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${tree}/core/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${tree})

    set(uses)
    foreach(layer IN LISTS ARG_USES)
        list(APPEND uses corvane_${layer})
    endforeach()
    target_link_libraries(${target} PUBLIC ${uses} ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    if(ARG_PIC)
        # Also linked into the archive library, which exports only its own entry points and
        # must unload cleanly after dlclose (unique symbols would pin it in memory; only GCC makes
        # them).
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                                   CXX_VISIBILITY_PRESET hidden
                                                   VISIBILITY_INLINES_HIDDEN ON)
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    endif()
endfunction()
