# The Windows build (cmake/mingw-i686.cmake): the module as dxfflt.dll, exporting its four
# entry points at their ordinals, our kernels as vkernel.dll and rkernel.dll, and the
# check program flt_check.exe. scripts/windows builds it, checks the tables and runs the
# check under wine.
#
# The module imports the kernels through import libraries made from our .def files, as
# it would from the host's own kernels, and the platform calls from gdi32 and user32.
# Windows variants of kernel sources live in a win/ folder next to the sources they
# replace, so that the Linux build's globs never see them.

add_compile_options(-Wall -Wextra)
# Scalar float maths in SSE2 registers, as in the Linux build: float results round to 32
# bits at every step.
add_compile_options(-msse2 -mfpmath=sse)
add_link_options(-static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

set(DXF_DEF_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
set(DXF_IMPORT_DIR "${CMAKE_BINARY_DIR}/import")

# An import library lib<name>.a made by dlltool from a .def file, as the imported
# target <name>_import.
function(dxf_import_library name def)
  set(implib "${DXF_IMPORT_DIR}/lib${name}.a")
  add_custom_command(OUTPUT "${implib}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${DXF_IMPORT_DIR}"
    COMMAND ${CMAKE_DLLTOOL} -d "${def}" -l "${implib}"
    DEPENDS "${def}"
    COMMENT "Import library lib${name}.a from ${name}.def")
  add_custom_target(${name}_implib DEPENDS "${implib}")
  add_library(${name}_import SHARED IMPORTED)
  set_target_properties(${name}_import PROPERTIES IMPORTED_IMPLIB "${implib}")
  add_dependencies(${name}_import ${name}_implib)
endfunction()

set(RKERNEL_DEF "${DXF_DEF_DIR}/kernels/raster/rkernel.def")
set(VKERNEL_DEF "${DXF_DEF_DIR}/kernels/vector/vkernel.def")
set(DXFFLT_DEF "${DXF_DEF_DIR}/filter/dxfflt.def")
dxf_import_library(rkernel "${RKERNEL_DEF}")
dxf_import_library(vkernel "${VKERNEL_DEF}")

# A DLL named <name>.dll whose exports are exactly those of its .def file.
function(dxf_dll name def)
  set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS "${def}")
  target_sources(${name} PRIVATE "${def}")
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The raster kernel: files through the C runtime and palettes and device contexts through
# GDI replace their POSIX and stand-in versions.
file(GLOB RKERNEL_SOURCES CONFIGURE_DEPENDS kernels/raster/*.cpp kernels/raster/win/*.cpp)
list(FILTER RKERNEL_SOURCES EXCLUDE REGEX "/kernels/raster/(files|graphics)\\.cpp$")
add_library(rkernel SHARED ${RKERNEL_SOURCES})
dxf_dll(rkernel "${RKERNEL_DEF}")
target_link_libraries(rkernel PRIVATE gdi32)

# The vector kernel without the painter, which needs FreeType (not built for MinGW).
file(GLOB VKERNEL_SOURCES CONFIGURE_DEPENDS kernels/vector/*.cpp kernels/vector/win/*.cpp)
list(FILTER VKERNEL_SOURCES EXCLUDE REGEX "/kernels/vector/paint[^/]*\\.cpp$")
add_library(vkernel SHARED ${VKERNEL_SOURCES})
dxf_dll(vkernel "${VKERNEL_DEF}")
target_link_libraries(vkernel PRIVATE rkernel_import gdi32)

# The module.
file(GLOB MODULE_SOURCES CONFIGURE_DEPENDS
  filter/*.cpp reader/*.cpp entities/*.cpp writer/*.cpp)
add_library(dxfflt SHARED ${MODULE_SOURCES})
dxf_dll(dxfflt "${DXFFLT_DEF}")
target_link_libraries(dxfflt PRIVATE vkernel_import rkernel_import gdi32 user32)
# Built together, so that bin/ holds every DLL the module needs.
add_dependencies(dxfflt vkernel rkernel)

# The check program: loads dxfflt.dll at run time; reaches the kernels as a host would.
add_executable(flt_check tests/windows/flt_check.cpp tests/windows/dump.cpp)
target_include_directories(flt_check PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(flt_check PRIVATE vkernel_import rkernel_import gdi32)
add_dependencies(flt_check dxfflt)
