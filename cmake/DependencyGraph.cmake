# Writes the product libraries' and programs' direct dependencies, as this
# configuration links them, to dependencies.txt in the build folder, one
# "TARGET: DEPENDENCY ..." line each (sorted). docs/architecture.md's table of
# who may use whom is checked against it (tests/build), so that the page
# follows the build.

function(kandrilox_write_dependency_graph file)
    set(settingsTargets kandrilox_cfg kandrilox_product)
    set(targets)
    foreach(dir IN LISTS ARGN)
        kandrilox_targets_below(${PROJECT_SOURCE_DIR}/${dir} found)
        list(APPEND targets ${found})
    endforeach()
    set(lines)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
            continue() # resources, object parts and the aggregate are no unit of their own
        endif()
        get_target_property(links ${target} LINK_LIBRARIES)
        set(deps)
        foreach(link IN LISTS links)
            # Markers, the shared compiler settings (kandrilox_cfg, kandrilox_product)
            # and system libraries (dl) are left out; imported targets found in a
            # folder below count by name (ZLIB::ZLIB).
            if(link MATCHES "^\\$<|^::@" OR link IN_LIST settingsTargets)
                continue()
            elseif(TARGET ${link})
                get_target_property(linkType ${link} TYPE)
                if(linkType STREQUAL "OBJECT_LIBRARY")
                    continue()
                endif()
            elseif(NOT link MATCHES "::")
                continue()
            endif()
            list(APPEND deps ${link})
        endforeach()
        list(REMOVE_DUPLICATES deps)
        list(SORT deps)
        list(JOIN deps " " depText)
        list(APPEND lines "${target}: ${depText}")
    endforeach()
    list(SORT lines)
    list(JOIN lines "\n" text)
    file(WRITE ${file} "${text}\n")
endfunction()

kandrilox_write_dependency_graph(${PROJECT_BINARY_DIR}/dependencies.txt ${KANDRILOX_PRODUCT_FOLDERS})
