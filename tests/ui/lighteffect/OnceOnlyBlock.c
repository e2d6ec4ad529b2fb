#include <pthread.h>
#include <stdlib.h>

// A library loaded at run time that keeps state from a once-only set-up in a global of its own, as a GL
// driver does when it first sets up its screen: a block that only this library's data points to.
static void* kept;
static pthread_once_t setUpOnce = PTHREAD_ONCE_INIT;

static void setUp(void)
{
    kept = realloc(NULL, 128);
}

// Sets the library up once; returns the block it keeps.
void* sonvelaSetUpOnce(void)
{
    pthread_once(&setUpOnce, setUp);
    return kept;
}
