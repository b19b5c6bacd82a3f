// libFuzzer over the table-file reader: the input is read both as a whole file and as a list of
// byte edits and a cut applied to a valid binary file and a valid RODAVADU text, so that runs
// reach past the header checks.
#include <cstring>
#include <string>

#include "phystypes.h"
#include "tablefile.h"

namespace {

std::vector<std::uint8_t> ValidFile() {
    ulx::TableImage im;
    im.schema.driver = DRIVER_SELVANE;
    const std::uint16_t types[] = {0x101, 0x10B, 0x111, 0x106};
    std::uint16_t at = 0;
    for (std::uint16_t i = 0; i < 4; ++i) {
        FLDDesc f{};
        f.number = static_cast<std::uint16_t>(i + 1);
        f.name[0] = static_cast<char>('A' + i);
        f.type = types[i];
        f.units1 = i == 0 ? 10 : i == 2 ? 8 : 0;
        f.units2 = i == 2 ? 2 : 0;
        ulx::CompletePhysical(DRIVER_SELVANE, f);
        f.offset = at;
        at = static_cast<std::uint16_t>(at + f.length);
        im.schema.fields.push_back(f);
    }
    IDXDesc x{};
    x.fieldCount = 1;
    x.keyFields[0] = 2;
    im.schema.indexes.push_back(x);
    for (std::uint32_t id = 1; id <= 3; ++id)
        im.records.Put(id, ulx::Record(at, std::uint8_t(id)).data(), at);
    auto bytes = ulx::SerializeTable(im);
    const auto del = ulx::EncodeFrame(im.nextSequence++, 2, ulx::kFrameDelete, nullptr, 0);
    bytes.insert(bytes.end(), del.begin(), del.end());
    return bytes;
}

// A RODAVADU table of three fields and two records, as text.
std::vector<std::uint8_t> ValidText() {
    const std::string text = "~RODAVADU\tLANGDRIVER=ascii\tNAME:CHAR(6)\tQTY:NUMBER(5)\t"
                             "BORN:DATE\r\nann      1219991231\r\nbob      -3        \r\n";
    return {text.begin(), text.end()};
}

// The file with the input's edits: a cut (first two bytes), then (place, xor) triples.
void ParseEdited(std::vector<std::uint8_t> edited, const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    if (size >= 2) {
        const std::size_t cut = (data[0] | data[1] << 8) % (edited.size() + 1);
        if (data[0] & 1) edited.resize(cut);
        i = 2;
    }
    for (; i + 3 <= size && !edited.empty(); i += 3)
        edited[(data[i] | data[i + 1] << 8) % edited.size()] ^= data[i + 2];
    ulx::TableImage im;
    ulx::ParseTableImage(edited.data(), edited.size(), im);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> kValid = ValidFile(), kText = ValidText();
    ulx::TableImage im;
    ulx::ParseTableImage(data, size, im);
    ParseEdited(kValid, data, size);
    ParseEdited(kText, data, size);
    return 0;
}
