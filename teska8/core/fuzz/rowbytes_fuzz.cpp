// Reads arbitrary bytes as a row image: nothing may be read outside the block, and a row that
// comes back writes an image that reads back to the same image.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ROWBYTES.h"

namespace {

void* ZeroAlloc(size_t cb) {
    return std::calloc(1, cb ? cb : 1);
}

std::vector<uint8_t> Write(const SRow& row) {
    std::vector<uint8_t> image(rowbytes::ImageSize(row));
    rowbytes::WriteImage(row, image.data());
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const rowbytes::ReadResult first = rowbytes::ReadImage(data, size, ZeroAlloc);
    if (!first.lpRow) return 0;
    const std::vector<uint8_t> image = Write(*first.lpRow);
    const rowbytes::ReadResult second = rowbytes::ReadImage(image.data(), image.size(), ZeroAlloc);
    if (!second.lpRow || second.cUnlisted) std::abort();
    if (Write(*second.lpRow) != image) std::abort();
    std::free(first.lpRow);
    std::free(second.lpRow);
    return 0;
}
