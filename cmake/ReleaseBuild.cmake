# How the files we ship are built.
#
# The same sources give the same files, wherever and whenever they are built:
# no build folder in the objects or their debug data, and no link time in a
# Windows program file. (Debian's binutils already write archives without
# owners or times.)
foreach(galejo_build_path IN ITEMS "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
    add_compile_options("-ffile-prefix-map=${galejo_build_path}=.")
endforeach()
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
elseif(NOT EMSCRIPTEN)
    # Hardened as Debian builds its own programs: checked libc calls where
    # the optimiser can see buffer sizes, and a read-only symbol table once
    # the program has started. The checks need optimising and would only get
    # in the sanitizers' way.
    if(NOT GALEJO_SANITIZE)
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
    add_link_options(-Wl,-z,relro,-z,now)
endif()

# The Windows program, once every target exists: one self-contained file
# with no compiler runtime DLL beside it, carrying no symbols or debug data,
# and without the code and data nothing calls.
function(galejo_windows_release_file program)
    target_link_options(${program} PRIVATE -static -static-libgcc -static-libstdc++
                        -Wl,--gc-sections $<$<NOT:$<CONFIG:Debug>>:-s>)
    foreach(part ${program} ${ARGN})
        target_compile_options(${part} PRIVATE -ffunction-sections -fdata-sections)
    endforeach()
endfunction()
