# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 multiarch packages of the libraries
# (qtbase5-dev:arm64 and the like, under /usr/lib/aarch64-linux-gnu).
# Test programs run under user-mode emulation (qemu-user-static).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# The libraries come from the multiarch folders of the host's own root, so
# there is no separate sysroot: CMAKE_LIBRARY_ARCHITECTURE makes find_package
# look in /usr/lib/aarch64-linux-gnu, and never in the host's x86_64 folders.
# Programs (moc and the like) are the host's.

# No -L prefix for the emulator: the binaries' loader,
# /lib/ld-linux-aarch64.so.1, and the libraries it loads are the multiarch
# ones. Pointing qemu at the cross toolchain's /usr/aarch64-linux-gnu mixes
# that C library with the multiarch one, and programs that start a thread hang.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(FACELIB_QEMU_AARCH64 qemu-aarch64-static)
  if(FACELIB_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FACELIB_QEMU_AARCH64}")
  endif()
endif()
