/*
 * Builds fixture text in memory, line by line, and returns it as one string; storing it is left to
 * the caller. Both builders seed a generator with a constant and draw from it as they go, so an
 * added or dropped draw changes the generated values that follow. The persons of the demonstration
 * text come from one helper that takes the generator by reference and so moves the sequence on for
 * its caller. Entries are written before the member lines that name them.
 */
#include "fixturegen.h"

#include <cstdarg>
#include <cstdio>

namespace mapigen {
namespace {

const char* const kGiven[] = {"Anna",  "Bert",  "Clara", "David", "Elena", "Frank", "Greta",
                              "Hugo",  "Ines",  "Jonas", "Karin", "Lukas", "Maria", "Niko",
                              "Olga",  "Paul",  "Rita",  "Simon", "Tina",  "Uwe",   "Vera",
                              "Willi", "Xenia", "Yann",  "Zora"};
const char* const kSurnames[] = {"Albers", "Berger", "Claes", "Dietz",   "Egger",  "Fuchs",
                                 "Graf",   "Huber",  "Imhof", "Jost",    "Keller", "Lenz",
                                 "Meier",  "Nagel",  "Ott",   "Pfister", "Roth",   "Studer",
                                 "Thaler", "Urech",  "Vogt",  "Weber",   "Zeller", "Brunner"};
const char* const kTrades[] = {"Bakery",    "Consulting", "Engineering", "Print", "Textiles",
                               "Logistics", "Software",   "Optics",      "Foods", "Media"};
const char* const kCities[] = {"Basel", "Bern", "Chur", "Geneva", "Lugano", "Luzern", "Zurich"};

// The list's length is deduced from the array, so names can be added without updating a count. The
// modulo accepts any n: for the seven cities, n = 9 gives 9 % 7 = 2, "Chur".
template <size_t N> const char* Pick(const char* const (&list)[N], unsigned n) {
    return list[n % N];
}

// A small generator of its own, so that fixtures are the same on every platform.
struct Random {
    unsigned state;
    unsigned Next() {
        // Unsigned arithmetic wraps at 32 bits by definition, and the generator relies on it.
        state = state * 1103515245u + 12345u;
        // The low eight bits are dropped because they repeat with short periods, which callers
        // would see in their small modulos. The result lies in 0 to 16777215, so it also fits an
        // int.
        return (state >> 8) & 0xFFFFFF;
    }
};

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer output is cut to 511 characters, but the line still ends properly because the newline
    // is added afterwards.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text) + "\n";
}

std::string Person(const char* book, const std::string& local, const std::string& given,
                   const std::string& surname, Random& random) {
    std::string text = Line("entry %s %s person", book, local.c_str());
    text += Line("    3001001E \"%s %s\"", given.c_str(), surname.c_str());
    text += Line("    3A06001E \"%s\"", given.c_str());
    text += Line("    3A11001E \"%s\"", surname.c_str());
    text += Line("    3003001E \"%s.%s@example.com\"", given.c_str(), surname.c_str());
    text += Line("    3002001E \"SMTP\"");
    text += Line("    3A08001E \"+41 %02u %03u %02u %02u\"", 21 + random.Next() % 70,
                 random.Next() % 1000, random.Next() % 100, random.Next() % 100);
    text += Line("    3A27001E \"%s\"", Pick(kCities, random.Next()));
    return text;
}

} // namespace

std::string DemoFixture(const DemoSize& size) {
    Random random{20240601};
    std::string text = "mapistub-fixture 1\n"
                       "# made by mapi_fixture: books of every provider for runs of the system\n"
                       "profile \"Default\" default\n"
                       "service \"Default\" \"Address Book Service\" dll=\"VELKI8.DLL\" "
                       "name=\"VELKI8\" nameorder=1\n"
                       "book pab personal \"Personal Address Book\"\n"
                       "book sab shared \"System Addresses\"\n"
                       "book partners generic:504152544E45522D4449524543545259 "
                       "\"Partner Directory\"\n";
    // Companies first: the people's links name their address ids (1 on, in this order).
    for (int c = 0; c < size.companies; ++c) {
        text += Line("entry pab c%d company", c);
        // Steps of 7 through 24 surnames reach every one before repeating; together with the ten
        // trades, a company name recurs only after 120. Company 0 is "Dietz Bakery", company 1
        // "Keller Consulting".
        text += Line("    3001001E \"%s %s\"", Pick(kSurnames, unsigned(c) * 7 + 3),
                     Pick(kTrades, unsigned(c)));
        text += Line("    3A27001E \"%s\"", Pick(kCities, unsigned(c)));
    }
    for (int p = 0; p < size.people; ++p) {
        std::string given = Pick(kGiven, random.Next()), surname = Pick(kSurnames, random.Next());
        text += Person("pab", "p" + std::to_string(p), given, surname, random);
        // Persons 2, 5, 8 and so on stay without a company. With no companies the test stops
        // first, which also keeps the modulo below from dividing by zero.
        if (size.companies && p % 3 != 2)
            text += Line("    60020003 %d", 1 + int(random.Next() % unsigned(size.companies)));
    }
    for (int g = 0; g < size.groups; ++g) {
        text += Line("entry pab g%d group", g);
        text += Line("    3001001E \"%s Team\"", Pick(kTrades, unsigned(g) + 3));
        for (int m = 0; m < 4 && size.people; ++m)
            text += Line("member pab g%d p%d kind=%d", g,
                         int(random.Next() % unsigned(size.people)), m == 0 ? 1 : 2);
    }
    // Needs both groups to exist, hence more than one.
    if (size.groups > 1) text += "member pab g0 g1 kind=1\n";
    for (int s = 0; s < 30; ++s)
        text += Person("sab", "s" + std::to_string(s), Pick(kGiven, unsigned(s) * 5 + 1),
                       Pick(kSurnames, unsigned(s) * 3 + 2), random);
    text += "entry sab hq company\n    3001001E \"Head Office\"\n";
    for (int x = 0; x < 12; ++x)
        text += Person("partners", "x" + std::to_string(x), Pick(kGiven, unsigned(x) * 2),
                       Pick(kSurnames, unsigned(x) + 11), random);
    return text;
}

std::string BigBookFixture(int entries, const std::string& provider) {
    Random random{12345};
    std::string text =
        "mapistub-fixture 1\nprofile \"Default\" default\nbook big " + provider + " \"Big\"\n";
    // About 64 bytes an entry is an estimate that spares repeated growth, not a limit. The count
    // must not be negative, as it is converted to an unsigned size.
    text.reserve(size_t(entries) * 64 + text.size());
    for (int i = 0; i < entries; ++i) {
        // One draw supplies the surname and both letters; the running number at the end keeps the
        // names distinct.
        unsigned seed = random.Next();
        // Surnames have at most seven letters and an int at most eleven characters, so the entry
        // fits whole.
        char line[160];
        std::snprintf(line, sizeof line, "entry big e%d person\n    3001001E \"%s %c%c %d\"\n", i,
                      Pick(kSurnames, seed), 'a' + seed % 26, 'a' + (seed >> 5) % 26, i);
        text += line;
    }
    return text;
}

} // namespace mapigen
