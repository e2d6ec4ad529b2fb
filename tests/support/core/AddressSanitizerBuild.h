#pragma once

// SONVELA_TEST_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer, with either compiler: GCC defines
// __SANITIZE_ADDRESS__, clang answers __has_feature(address_sanitizer) instead.
#if defined(__SANITIZE_ADDRESS__)
#define SONVELA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONVELA_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SONVELA_TEST_ADDRESS_SANITIZER
#define SONVELA_TEST_ADDRESS_SANITIZER 0
#endif

// A target built as part of the sanitizer build says so (SONVELA_SANITIZE_BUILD): a compiler whose sanitizer
// build goes unnoticed here stops the build rather than quietly leaving out what only that build does.
#if defined(SONVELA_SANITIZE_BUILD) && !SONVELA_TEST_ADDRESS_SANITIZER
#error "a sanitizer build whose AddressSanitizer this compiler does not make known"
#endif
