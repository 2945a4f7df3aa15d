// Include in exactly one source file of a fuzz target: every allocation by
// new (the aligned forms aside) larger than kLargestAllocation fails with std::bad_alloc, as it
// would on a machine without that memory, so that an input asking for
// gigabytes takes the model's allocation-failure path instead of stopping
// the fuzzer at its memory limit.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quelmo_fuzz {
inline constexpr std::size_t kLargestAllocation = std::size_t{64} << 20;
}  // namespace quelmo_fuzz

void* operator new(std::size_t size) {
    if (size <= quelmo_fuzz::kLargestAllocation) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return size <= quelmo_fuzz::kLargestAllocation ? std::malloc(size == 0 ? 1 : size) : nullptr;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
