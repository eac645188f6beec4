# Stricter settings for the code that ships: the libraries and programs of
# the product folders. Tests, benchmarks and fuzz targets go without them.
# Warnings for shadowed names, C casts, casts that drop const or volatile,
# hidden virtual overloads and unchecked format strings; and no implicit
# crossing between bytes and text, so that every one says which encoding it
# uses (room and holder texts pass byte for byte).
add_library(kandrilox_product INTERFACE)
target_compile_options(kandrilox_product INTERFACE
    -Wshadow -Wcast-qual -Wformat=2
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
target_compile_definitions(kandrilox_product INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY)

# kandrilox_targets_below(DIR OUT): the targets defined in DIR and the
# folders below it.
function(kandrilox_targets_below dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kandrilox_targets_below(${sub} more)
        list(APPEND found ${more})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# kandrilox_product_folder(DIR): every library and program defined in DIR
# and the folders below it compiles with kandrilox_product, so that a target
# added to a product folder gets the settings without being named here.
function(kandrilox_product_folder dir)
    kandrilox_targets_below(${dir} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            target_link_libraries(${target} PRIVATE kandrilox_product)
        endif()
    endforeach()
endfunction()
