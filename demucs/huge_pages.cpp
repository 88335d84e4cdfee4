/*
 * Allocates float arrays, in ordinary builds as whole 2 MB blocks advised for huge pages before
 * the caller's first write, and releases them with the matching free().
 */
#include "demucs/huge_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rerevurid {

namespace {
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;
}

void advise_huge_pages(void* data, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down, keeping neighbouring memory out: 4 MB starting at 3 MB
    // gives 4 to 6 MB.
    const std::uintptr_t first = (begin + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge_page_bytes - 1);
    // A range holding no whole block can put last below first, and the unsigned difference would
    // wrap.
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void free_deleter::operator()(void* p) const
{
    std::free(p);
}

std::unique_ptr<float[], free_deleter> allocate_huge_floats(std::size_t count)
{
#if defined(__SANITIZE_ADDRESS__)
    // Exactly the floats asked for, so the sanitizer sees any read past them.
    void* exact = std::malloc(count == 0 ? sizeof(float) : count * sizeof(float));
    if (exact == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<float[], free_deleter>(static_cast<float*>(exact));
#else
    const std::size_t bytes = (count * sizeof(float) + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    // The size must be a multiple of the alignment; zero floats still get one block, so null means
    // failure.
    void* p = std::aligned_alloc(huge_page_bytes, bytes == 0 ? huge_page_bytes : bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    advise_huge_pages(p, bytes);
    return std::unique_ptr<float[], free_deleter>(static_cast<float*>(p));
#endif
}

} // namespace rerevurid
