#include "platform/heap.h"

// __GLIBC__ comes from the C library's own headers: without one of them ahead of the test, the
// test fails and both calls do nothing.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void heap_keep_large_blocks()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

void heap_release_free_pages()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
