#include <stdlib.h>

// A library with thread-local storage in the general-dynamic model, as a GL driver loaded at run time has:
// each thread's block is made by the dynamic linker on the thread's first use, from the heap.
__thread void* threadKept[4];

// Keeps a new block of `bytes` in the calling thread's TLS only; returns where that TLS starts.
void* sonvelaKeepInThreadStorage(size_t bytes)
{
    threadKept[1] = malloc(bytes);
    return threadKept;
}
