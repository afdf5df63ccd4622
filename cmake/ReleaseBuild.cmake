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
    # The header names the oldest Windows the imports need, Vista (6.0), so
    # an older one refuses the file at once instead of failing on a missing
    # entry point half-way through loading it.
    add_link_options(-Wl,--major-os-version,6,--minor-os-version,0
                     -Wl,--major-subsystem-version,6,--minor-subsystem-version,0)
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
