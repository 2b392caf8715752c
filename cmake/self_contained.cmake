# A shipped Linux binary takes only the C library (libc, libm, libpthread, libdl) from the
# system it runs on: a 1C client machine may have no C++ runtime, or an older one than the
# build's. GCC's C++ runtime and support library are linked in; the libraries' --exclude-libs
# keeps them from being exported. Sanitizer builds keep the shared runtimes their sanitizer
# needs.
function(tavrix_self_contained target)
    if(NOT WIN32 AND NOT TAVRIX_SANITIZE AND NOT TAVRIX_SANITIZE_THREAD)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
