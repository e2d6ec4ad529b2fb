// Linked into every program of a sanitizer build of the tests (cmake/SonvelaLibrary.cmake), so that the
// program carries these options itself, run by ctest or by hand; ASAN_OPTIONS set in the environment come on
// top of them, option by option.
//
// The runtime's __tls_get_addr interceptor stays off (intercept_tls_get_addr=0): to find a thread's dynamic
// TLS block it takes any block that starts 16 bytes past a 4096-byte boundary for an old glibc's, and reads
// that glibc's header (the block's start and size) from the 16 bytes before it, which here are the
// allocator's own chunk header. A block of a library loaded at run time (as the GL driver is) lands there now
// and then, and the leak check's tracer then scans a wild range and dies ("Tracer caught signal 11").
// Without the interceptor those blocks are still scanned, as blocks the dynamic linker made, so what a
// thread keeps only in them is no leak (tests/ui/lighteffect/DynamicTlsLeakCheckTest.cpp).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
