// Makes MAPI stores for runs of the system and for benchmarks, through the stand-in's test
// interface:
//   mapi_fixture demo STOREDIR            the demonstration profile (books of every provider)
//   mapi_fixture big STOREDIR N [PROVIDER] one book of N generated persons
//   mapi_fixture print demo | big N [PROVIDER]   the fixture text on standard output
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixturegen.h"
#include "mapistub_test.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: mapi_fixture demo STOREDIR | big STOREDIR N [PROVIDER] | "
                         "print demo | print big N [PROVIDER]\n");
    return 2;
}

// The fixture the words name, or "" when they name none.
std::string Fixture(int argc, char** argv, int first) {
    if (argc <= first) return "";
    std::string what = argv[first];
    if (what == "demo") return mapigen::DemoFixture();
    if (what != "big" || argc <= first + 1) return "";
    int entries = std::atoi(argv[first + 1]);
    if (entries <= 0) return "";
    return mapigen::BigBookFixture(entries, argc > first + 2 ? argv[first + 2] : "personal");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string command = argv[1];
    if (command == "print") {
        std::string text = Fixture(argc, argv, 2);
        if (text.empty()) return Usage();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // demo STOREDIR, big STOREDIR N [PROVIDER]: the store directory comes second.
    std::string dir = argv[2];
    std::vector<char*> words{argv[0], argv[1]};
    for (int i = 3; i < argc; ++i) words.push_back(argv[i]);
    std::string text = Fixture(int(words.size()), words.data(), 1);
    if (text.empty()) return Usage();
    HRESULT hr = MapiStubLoadFixture(text.c_str(), dir.c_str());
    if (FAILED(hr)) {
        std::fprintf(stderr, "mapi_fixture: the store %s could not be made (%08lX)\n", dir.c_str(),
                     static_cast<unsigned long>(hr));
        return 1;
    }
    std::printf("%s\n", dir.c_str());
    return 0;
}
