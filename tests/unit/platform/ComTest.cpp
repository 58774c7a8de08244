// COM initialisation and creation, BSTR texts, code page conversion, and the privileged
// device-access helper.
#include "DriveFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks COM start-up and creation, BSTR lengths and text conversion without a machine, then a
// helper object that opens drive units for a process without administrator rights. The helper
// tests switch it on in the machine's profile, create it by class and interface id, and call its
// open function through the function table. COM state belongs to the thread, so every successful
// initialisation here is paired with an uninitialisation on the same thread.
const CLSID kHelperClass = {0x7D41B2E9, 0x3C58, 0x4F0A, {0x9B, 0x16, 0x52, 0xE8, 0xC0, 0xA4, 0xD7, 0xF3}};
const IID kHelperInterface = {0xE6A09C34, 0x71BD, 0x4E82, {0x8F, 0x5C, 0x0D, 0x9B, 0x3A, 0x62, 0x17, 0xC8}};
// Used only on threads where COM isn't initialised: the calls must fail for that reason, before
// the class matters.
const CLSID kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ComTest, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // A refused change of mode doesn't count as an initialisation, so the two successful calls
    // above need exactly the two CoUninitialize calls below.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    std::thread([] {
        // Starts as a non-null value to show that a failed creation clears the caller's pointer.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(CoInitialize(nullptr), S_OK) << "another thread starts uninitialised";
        CoUninitialize();
    }).join();
    CoUninitialize();
    CoUninitialize();
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
}

TEST(ComTest, BstrKeepsItsLength) {
    const OLECHAR text[] = {'a', 0, 'b', 0};
    // The length is given, so the zero in the middle is kept as content: 3 characters, 6 bytes,
    // and a terminator after them that neither length counts.
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[2], 'b');
    EXPECT_EQ(s[3], 0) << "terminated";
    SysFreeString(s);
    BSTR z = SysAllocString(u"xyz");
    EXPECT_EQ(SysStringLen(z), 3u);
    SysFreeString(z);
    // A null BSTR counts as an empty text, and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR blank = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(blank[0], 0);
    SysFreeString(blank);
}

TEST(CodePageTest, Utf8RoundTrips) {
    struct Row {
        const char* utf8;
        std::u16string wide;
    } rows[] = {{"", u""},
                {"\\\\.\\E:", u"\\\\.\\E:"},
                {"Gr\xc3\xbc\xc3\x9f"
                 "e",
                 u"Gr\u00fc\u00dfe"},
                {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
                {"\xf0\x9f\x98\x80", u"\U0001F600"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.utf8);
        // With length -1 the terminator is converted and counted too. U+1F600 takes two UTF-16
        // units, so its row gives 3, and "Grüße" goes from 7 bytes to 5 units and gives 6.
        int n = MultiByteToWideChar(CP_ACP, 0, r.utf8, -1, nullptr, 0);
        ASSERT_EQ(n, static_cast<int>(r.wide.size() + 1));
        std::u16string wide(static_cast<size_t>(n), u'?');
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, r.utf8, -1, wide.data(), n), n);
        EXPECT_EQ(wide, r.wide + u'\0');
        // The way back passes the explicit length n, terminator included, so the result also ends
        // in a zero and is compared with one appended.
        int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
        std::string back(static_cast<size_t>(m), '?');
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, back.data(), m, nullptr, nullptr), m);
        EXPECT_EQ(back, std::string(r.utf8) + '\0');
    }
}

TEST(CodePageTest, InvalidInputAndSmallBuffers) {
    WCHAR out[8];
    // The bad byte becomes one U+FFFD and the text around it survives, hence 3. The literal is
    // split because "\xffb" would be read as a single hex escape.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0,
                                  "a\xff"
                                  "b",
                                  3, out, 8),
              3);
    EXPECT_EQ(out[1], 0xFFFD);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                  "a\xff"
                                  "b",
                                  3, out, 8),
              0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    // Each of the two bytes is replaced separately, which gives 2 units. Decoded leniently, they
    // would have made a single '/'.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc0\xaf", 2, out, 8), 2) << "overlong forms are invalid";
    SetLastError(0);
    // Six units don't fit in three, and the call reports failure, not a shortened count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 6, out, 3), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, out, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    const WCHAR lone[] = {u'a', 0xD800, u'b'};
    char narrow[16];
    BOOL used = FALSE;
    // A surrogate without its partner has no UTF-8 form, so the default character takes its place
    // and `used` reports it.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, 3, narrow, 16, "?", &used), 3);
    EXPECT_TRUE(used);
    EXPECT_EQ(std::string(narrow, 3), "a?b");
    SetLastError(0);
    // Here the default character is null, and asking for `used` alone is enough for CP_UTF8 to
    // refuse the call.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, narrow, 16, nullptr, &used), 0)
        << "UTF-8 takes no default character";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// The helper's open call, reached by its place in the function table as callers do.
LONG helperOpen(IUnknown* helper, const char16_t* path, DWORD pid) {
    using OpenCall = HRESULT (*)(IUnknown*, BSTR*, LONG*, DWORD*);
    BSTR text = SysAllocString(path);
    // Stays -1 if the call writes nothing, so callers can treat -1 as a refusal without looking at
    // the HRESULT, which is dropped here.
    LONG result = -1;
    // The object begins with a pointer to its function table. Entries 0 to 2 are those of
    // IUnknown, and entry 7 is the open call.
    auto call = reinterpret_cast<OpenCall>((*reinterpret_cast<void***>(helper))[7]);
    call(helper, &text, &result, &pid);
    SysFreeString(text);
    return result;
}

// Runs each test on a machine where the user is no administrator. COM is started after the machine
// and ended before it, so objects must be released inside the test.
class AccessHelperTest : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.administrator = false;
        return o;
    }
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        MachineTest::TearDown();
    }
};

TEST_F(AccessHelperTest, PresentOnlyWhenInstalled) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kHelperClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                               kHelperInterface, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // The profile is changed on the running machine, and the next creation must already see it.
    machine().editProfile([](qmsim::Profile& pr) { pr.accessHelper = true; });
    IUnknown* helper = nullptr;
    ASSERT_EQ(
        CoCreateInstance(kHelperClass, nullptr, 0x15, kHelperInterface, reinterpret_cast<void**>(&helper)),
        S_OK);
    ASSERT_NE(helper, nullptr);
    const IID other = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    void* q = reinterpret_cast<void*>(1);
    EXPECT_EQ(helper->QueryInterface(other, &q), E_NOINTERFACE);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(CoCreateInstance(kHelperClass, nullptr, CLSCTX_INPROC_HANDLER, kHelperInterface, &p),
              REGDB_E_CLASSNOTREG);
    // Passing an outer object asks for aggregation, which the helper doesn't support.
    EXPECT_EQ(CoCreateInstance(kHelperClass, helper, CLSCTX_INPROC_SERVER, kHelperInterface, &p),
              CLASS_E_NOAGGREGATION);
    // Zero shows that this was the last reference: the failed calls above left none behind.
    EXPECT_EQ(helper->Release(), 0u);
}

TEST_F(AccessHelperTest, OpensTheDrivesUnitsForTheCallingProcessOnly) {
    machine().editProfile([](qmsim::Profile& pr) { pr.accessHelper = true; });
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick");
    IUnknown* helper = nullptr;
    ASSERT_EQ(CoCreateInstance(kHelperClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                               kHelperInterface, reinterpret_cast<void**>(&helper)),
              S_OK);
    const DWORD self = GetCurrentProcessId();

    LONG h = helperOpen(helper, u"\\\\.\\D:", self);
    ASSERT_NE(h, -1);
    // The handle comes back as a 32-bit LONG and is widened through intptr_t. Flushing it shows
    // that it is a real handle of this process.
    EXPECT_TRUE(FlushFileBuffers(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h))));
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h))));
    LONG cd = helperOpen(helper, u"\\\\.\\E:", self);
    EXPECT_NE(cd, -1);
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(cd)));

    // Each row breaks one condition: a unit of another drive, another process id, a file path, a
    // letter with no drive, a device prefix without a letter, and an empty text.
    struct Row {
        const char16_t* path;
        DWORD pid;
    } refused[] = {{u"\\\\.\\C:", self}, {u"\\\\.\\D:", self + 1}, {u"C:\\boot.ini", self},
                   {u"\\\\.\\Q:", self}, {u"\\\\.\\", self},       {u"", self}};
    for (const auto& r : refused)
        EXPECT_EQ(helperOpen(helper, r.path, r.pid), -1);
    helper->Release();
}

} // namespace
