// libFuzzer over the BLOB side-file reader: the input is read both as a whole file and as a
// list of byte edits and a cut applied to a valid file made by the writer.
#include <cstdlib>
#include <string>
#include <vector>

#include "blobfile.h"
#include "testkit.h"

namespace {

std::vector<std::uint8_t> ValidFile() {
    const testkit::TempDir dir("ulx-blobfile-fuzz-");
    const std::string path = dir.File("valid.mb");
    ulx::BlobFile file;
    ulx::BlobFile::Frame frame;
    for (std::size_t n : {1u, 40u, 300u})
        file.Append(path, std::vector<std::uint8_t>(n, std::uint8_t(n)), frame);
    const std::string text = testkit::ReadFile(path);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (bytes.size() < 341) std::abort(); // three frames, or the edits below test nothing
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> kValid = ValidFile();
    ulx::BlobFile file;
    file.Parse(data, size);

    std::vector<std::uint8_t> edited = kValid;
    std::size_t i = 0;
    if (size >= 2) {
        const std::size_t cut = (data[0] | data[1] << 8) % (kValid.size() + 1);
        if (data[0] & 1) edited.resize(cut);
        i = 2;
    }
    for (; i + 3 <= size && !edited.empty(); i += 3)
        edited[(data[i] | data[i + 1] << 8) % edited.size()] ^= data[i + 2];
    file.Parse(edited.data(), edited.size());
    return 0;
}
