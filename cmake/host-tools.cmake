# Build-time tools, run on the build machine while the build goes on: the
# layout compiler, the demo's asset maker and the release tool (which makes
# the demo's update release). A native build runs its own
# targets. A cross build builds them for the build machine from this same
# source tree (in host-tools/ of the build folder, library and the two tools
# only), or takes them from REELCORE_HOST_TOOLS_DIR.
#
# Custom commands use ${REELCORE_LAYOUTC}, ${REELCORE_DEMO_ASSETS} and
# ${REELCORE_SIGN} as their COMMAND and DEPENDS on ${REELCORE_LAYOUTC_DEPENDS},
# ${REELCORE_DEMO_ASSETS_DEPENDS} / ${REELCORE_SIGN_DEPENDS}.
set(REELCORE_HOST_TOOLS_DIR "" CACHE PATH
  "Cross builds: folder with build-machine builds of reelcore-layoutc, demo_update_assets and reelcore-sign (empty: built in host-tools/)")

if(CMAKE_CROSSCOMPILING AND NOT REELCORE_LIBRARY_ONLY)
  if(REELCORE_HOST_TOOLS_DIR)
    set(_rc_tools_dir ${REELCORE_HOST_TOOLS_DIR})
    add_custom_target(rc_host_tools)
  else()
    include(ExternalProject)
    set(_rc_tools_dir ${CMAKE_BINARY_DIR}/host-tools/bin)
    # The build machine's own compilers and packages: no toolchain file, and
    # pkg-config's search path of the build machine.
    ExternalProject_Add(rc_host_tools
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
      CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=CC --unset=CXX
        ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR}
        -DCMAKE_BUILD_TYPE=Release -DREELCORE_HOST_TOOLS_ONLY=ON
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target reelcore-layoutc demo_update_assets
        reelcore-sign
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON
      BUILD_BYPRODUCTS ${_rc_tools_dir}/reelcore-layoutc ${_rc_tools_dir}/demo_update_assets
        ${_rc_tools_dir}/reelcore-sign)
  endif()
  set(REELCORE_LAYOUTC ${_rc_tools_dir}/reelcore-layoutc)
  set(REELCORE_DEMO_ASSETS ${_rc_tools_dir}/demo_update_assets)
  set(REELCORE_SIGN ${_rc_tools_dir}/reelcore-sign)
  set(REELCORE_LAYOUTC_DEPENDS rc_host_tools ${REELCORE_LAYOUTC})
  set(REELCORE_DEMO_ASSETS_DEPENDS rc_host_tools ${REELCORE_DEMO_ASSETS})
  set(REELCORE_SIGN_DEPENDS rc_host_tools ${REELCORE_SIGN})
else()
  set(REELCORE_LAYOUTC reelcore-layoutc)
  set(REELCORE_DEMO_ASSETS demo_update_assets)
  set(REELCORE_SIGN reelcore-sign)
  set(REELCORE_LAYOUTC_DEPENDS reelcore-layoutc)
  set(REELCORE_DEMO_ASSETS_DEPENDS demo_update_assets)
  set(REELCORE_SIGN_DEPENDS reelcore-sign)
endif()

# The host-tools build: the library (added with the other parts) and the three tools.
macro(reelcore_add_host_tools)
  reelcore_add_pieces(demo/update tools/signer)
endmacro()
