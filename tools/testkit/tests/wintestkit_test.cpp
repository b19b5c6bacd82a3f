#include "wintestkit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t ReadU32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

LRESULT CALLBACK SolidWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH red = CreateSolidBrush(RGB(200, 30, 40));
        FillRect(dc, &client, red);
        DeleteObject(red);
        EndPaint(hwnd, &paint);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND CreateSolidWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SolidWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TestkitSolid";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "TestkitSolid", "solid", WS_POPUP, 100, 100, 64, 32,
                                nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    return hwnd;
}

TEST(Windows, WaitFindsWindowByClassAndTitle) {
    HWND hwnd = CreateSolidWindow();
    EXPECT_EQ(testkit::WaitForWindow("TestkitSolid", "solid", 2000, GetCurrentProcessId()), hwnd);
    EXPECT_EQ(testkit::WaitForWindow("TestkitSolid", "other", 100), nullptr);
    DestroyWindow(hwnd);
}

TEST(Windows, CaptureReadsThePaintedPixelsAndSavesPng) {
    HWND hwnd = CreateSolidWindow();
    testkit::PumpMessages(200);
    const testkit::Image image = testkit::CaptureWindow(hwnd);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 32);
    EXPECT_EQ(image.At(0, 0), 0xC81E28u);
    EXPECT_EQ(image.At(63, 31), 0xC81E28u);

    testkit::TempDir dir;
    ASSERT_TRUE(testkit::SavePng(image, dir.File("solid.png")));
    const auto png = ReadFile(dir.File("solid.png"));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(ReadU32(&png[16]), 64u);
    EXPECT_EQ(ReadU32(&png[20]), 32u);
    // The image data inflates to one filter byte and 64 RGB pixels a row.
    const std::uint32_t idatLength = ReadU32(&png[33]);
    std::vector<unsigned char> raw(32 * (1 + 64 * 3));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, &png[41], idatLength), Z_OK);
    EXPECT_EQ(rawSize, raw.size());
    EXPECT_EQ(raw[1], 200);
    EXPECT_EQ(raw[2], 30);
    EXPECT_EQ(raw[3], 40);
    DestroyWindow(hwnd);
}

TEST(MessageBoxes, WatcherRecordsAndPressesTheScriptedAnswer) {
    testkit::MessageBoxWatcher watcher;
    watcher.Answer(IDNO);
    const int answer = MessageBoxA(nullptr, "Go on?", "Question", MB_YESNO);
    EXPECT_EQ(answer, IDNO);
    MessageBoxA(nullptr, "Done.", "Note", MB_OK);
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Question");
    EXPECT_EQ(boxes[0].text, "Go on?");
    EXPECT_EQ(boxes[0].buttons.size(), 2u);
    EXPECT_EQ(boxes[0].pressed, IDNO);
    EXPECT_EQ(boxes[1].pressed, IDOK);
}

constexpr char kKey[] = "Software\\OfficeTestkit\\Fixture";

std::string ReadString(HKEY root, const char* subkey, const char* name) {
    char value[256];
    DWORD size = sizeof value;
    if (RegGetValueA(root, subkey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<absent>";
    return value;
}

TEST(Registry, FixtureRestoresValuesAndRemovesCreatedKeys) {
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, "kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4);
    RegCloseKey(key);
    {
        testkit::RegistryFixture fixture;
        fixture.SetString(HKEY_CURRENT_USER, kKey, "kept", "new");
        fixture.SetString(HKEY_CURRENT_USER, std::string(kKey) + "\\Deep\\Er", "x", "1");
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kKey, "kept"), "new");
        fixture.DeleteKey(HKEY_CURRENT_USER, kKey);
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kKey, "kept"), "<absent>");
    }
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kKey, "kept"), "old");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, (std::string(kKey) + "\\Deep\\Er").c_str(), "x"),
              "<absent>");
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\OfficeTestkit");
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\OfficeTestkit");
}

TEST(Ini, FixtureRestoresWinIni) {
    WriteProfileStringA("testkit", "present", "before");
    {
        testkit::IniFixture ini;
        ini.Set("testkit", "present", "during");
        ini.Set("testkit", "absent", "during");
        char value[32];
        GetProfileStringA("testkit", "present", "", value, sizeof value);
        EXPECT_STREQ(value, "during");
    }
    char value[32];
    GetProfileStringA("testkit", "present", "", value, sizeof value);
    EXPECT_STREQ(value, "before");
    GetProfileStringA("testkit", "absent", "none", value, sizeof value);
    EXPECT_STREQ(value, "none");
    WriteProfileStringA("testkit", nullptr, nullptr);
}

// The runner points the devices "aux" and "prn" at files of the build tree.
TEST(Devices, AuxAndPrnWriteToFiles) {
    for (const auto& [device, variable] :
         {std::pair{"aux", "OFFICE_AUX_FILE"}, std::pair{"prn", "OFFICE_PRN_FILE"}}) {
        char file[MAX_PATH];
        ASSERT_TRUE(GetEnvironmentVariableA(variable, file, sizeof file)) << variable;
        const std::string line = std::string("testkit line for ") + device + "\n";
        FILE* out = std::fopen(device, "ab");
        ASSERT_NE(out, nullptr) << device;
        std::fputs(line.c_str(), out);
        std::fclose(out);
        const auto written = ReadFile(file);
        EXPECT_NE(std::string(written.begin(), written.end()).find(line), std::string::npos)
            << device;
    }
}

} // namespace
