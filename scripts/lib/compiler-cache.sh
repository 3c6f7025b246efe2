# Sourced by the build scripts: when ccache is present, `launcher` holds the CMake options that
# route every compile through it. Paths are hashed relative to the checkout, so a fresh clone in
# another folder (as CI makes) still finds the results of earlier builds.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
