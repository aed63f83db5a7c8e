#pragma once

namespace foxtone::test {

// Whether the build runs under AddressSanitizer or ThreadSanitizer (the asan build has the
// undefined-behaviour checks too).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The sanitizers check memory through a pipe of their own: where a test has taken every
// descriptor away, they report what they could not check as a fault of the program.
inline constexpr const char* kNoDescriptorsForSanitizers =
    "the sanitizers' own checks need the descriptors this test takes away";

}  // namespace foxtone::test
