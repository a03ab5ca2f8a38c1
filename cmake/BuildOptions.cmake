# The compile and link options of our own code, on one interface target:
# Unicode, the Windows 7 API level, our warnings, and a statically linked
# runtime so that no compiler DLL has to ship beside the programs.
# Third-party code (TinyXML, GoogleTest) builds with its own defaults.
add_library(quillora_build_options INTERFACE)
target_compile_definitions(quillora_build_options INTERFACE
    UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_options(quillora_build_options INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-municode -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers>)
target_link_options(quillora_build_options INTERFACE -municode -static -static-libgcc -static-libstdc++)

# Gives every target defined in these folders (and the folders below them)
# the options above, so that a new target cannot miss them.
function(quillora_use_build_options)
    foreach(dir IN LISTS ARGN)
        get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
                target_link_libraries(${target} PRIVATE quillora_build_options)
            endif()
        endforeach()
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        if(subdirs)
            quillora_use_build_options(${subdirs})
        endif()
    endforeach()
endfunction()
