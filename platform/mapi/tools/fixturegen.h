// Fixtures made by program for runs and benchmarks: a demonstration profile with books of every
// provider, and big books of generated persons. Deterministic: the same call gives the same text.
#pragma once

#include <string>

namespace mapigen {

struct DemoSize {
    int people = 300;
    int companies = 40;
    int groups = 12;
};

// Profile "Default" (with the address-book service) holding a personal book "Personal Address
// Book" of people, companies (with the people's company links) and groups (one nested), the
// shared book "System Addresses", and "Partner Directory", a book of another provider.
std::string DemoFixture(const DemoSize& size = {});

// Profile "Default" with one book "Big" of `entries` generated persons, of the provider named
// ("personal", "shared" or "generic").
std::string BigBookFixture(int entries, const std::string& provider = "personal");

} // namespace mapigen
