// Large arrays of the separation engine are written once per segment; the first write of each
// 4 KB page costs a fault and a zero-fill, which for the hundreds of megabytes a segment touches
// is a noticeable serial share of the first segment. Backing them with 2 MB pages cuts the
// faults 512-fold. Any thread; only a hint to the kernel, ignored where unsupported.
#pragma once

#include <cstddef>
#include <memory>

namespace rerevurid {

// Asks for huge pages over the whole 2 MB blocks inside [data, data + bytes); call it before the
// memory is first written.
void advise_huge_pages(void* data, std::size_t bytes);

struct free_deleter {
    void operator()(void* p) const;
};

// count floats, uninitialised, starting on a 2 MB boundary and advised as above.
std::unique_ptr<float[], free_deleter> allocate_huge_floats(std::size_t count);

} // namespace rerevurid
