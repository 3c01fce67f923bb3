/* Preloaded into the 32-bit ARM tests under qemu-user (./run sets
 * QEMU_SET_ENV=LD_PRELOAD=<this library> for them; see the README).
 *
 * qemu-arm 7.2 emulates an in-place shrinking mremap(address, old, new, 0)
 * wrongly: afterwards the pages just above the old end, which the program
 * mapped itself and never gave back, fault on every access. LuaJIT's
 * allocator shrinks its segments this way, and its next walk over a
 * neighbouring mapping then crashes or spins. Here such a shrink is done as
 * the kernel does it, by unmapping the freed tail; every other mremap goes to
 * the system call unchanged. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

void* mremap(void* address, size_t old_size, size_t new_size, int flags, ...) {
    void* wanted = NULL;
    if (flags & MREMAP_FIXED) {
        va_list args;
        va_start(args, flags);
        wanted = va_arg(args, void*);
        va_end(args);
    }
    long page = sysconf(_SC_PAGESIZE);
    size_t kept = (new_size + (size_t)page - 1) & ~((size_t)page - 1);
    if (!(flags & MREMAP_FIXED) && new_size > 0 && kept < old_size &&
        ((uintptr_t)address & ((uintptr_t)page - 1)) == 0) {
        if (munmap((char*)address + kept, old_size - kept) != 0) return MAP_FAILED;
        return address;
    }
    long result = syscall(SYS_mremap, address, old_size, new_size, flags, wanted);
    return result == -1 ? MAP_FAILED : (void*)result;
}

/* The guest's children inherit its environment: a host program (a shell
 * started by system()) would be told to preload a library of the wrong
 * architecture. QEMU_SET_ENV stays, so every ARM child gets this library
 * from its own qemu again. */
__attribute__((constructor)) static void forget_preload(void) { unsetenv("LD_PRELOAD"); }
