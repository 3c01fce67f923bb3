/* Shrinks the lower half of a mapping in place and reads the upper half,
 * which stays mapped: what LuaJIT's allocator does. It passes on Linux and,
 * with the preloaded library of this folder, under qemu-arm; without that
 * library qemu-arm 7.2 faults on the first read (exit 139). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int main(void) {
    long page = sysconf(_SC_PAGESIZE);
    unsigned char* map =
        mmap(NULL, 16 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return perror("mmap"), 2;
    memset(map, 0x5a, 16 * page);
    if (mremap(map, 8 * page, 2 * page, 0) != map) return perror("mremap"), 3;
    unsigned sum = 0;
    for (long i = 8 * page; i < 16 * page; i += page) sum += map[i];
    if (sum != 8u * 0x5a) return fprintf(stderr, "upper half reads %u\n", sum), 4;
    if (getenv("LD_PRELOAD")) return fprintf(stderr, "LD_PRELOAD passed on to children\n"), 6;
    puts("mremap shrink: the upper half stays readable");
    return 0;
}
