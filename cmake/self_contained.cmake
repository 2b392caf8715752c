# A shipped Linux binary takes only the C library (libc, libm, libpthread, libdl) from the
# system it runs on: a 1C client machine may have no C++ runtime, or an older one than the
# build's. GCC's C++ runtime and support library are linked in; the libraries' --exclude-libs
# keeps them from being exported, and c_exports.map the C++ of their own objects. Sanitizer
# builds keep the shared runtimes their sanitizer needs.
function(tavrix_self_contained target)
    if(NOT WIN32 AND NOT TAVRIX_SANITIZE AND NOT TAVRIX_SANITIZE_THREAD)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            set(map ${CMAKE_SOURCE_DIR}/cmake/c_exports.map)
            target_link_options(${target} PRIVATE -Wl,--version-script=${map})
            set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
        endif()
    endif()
endfunction()
