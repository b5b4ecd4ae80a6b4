#pragma once
// DRIVLET_SANITIZER_BUILD is 1 in a build under AddressSanitizer or ThreadSanitizer: g++ says so
// with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang only through __has_feature.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRIVLET_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRIVLET_SANITIZER_BUILD 1
#endif
#endif
#ifndef DRIVLET_SANITIZER_BUILD
#define DRIVLET_SANITIZER_BUILD 0
#endif
