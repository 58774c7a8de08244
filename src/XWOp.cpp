/*
 * Turns the device library into one process-wide object whose methods answer with plain values
 * instead of exceptions. The listener callbacks record the first drive, its letter and serial
 * under m_stateLock and post window messages, so the dialogs react on their own thread. Operations
 * normally copy the device under the lock, check its status and then talk to the drive without
 * holding the lock. StartListening has to run before there is a device to work on, and the login
 * and configuration calls also keep a window that later notices are posted to.
 */
#include "XWOp.h"

#include "AccountID.h"
#include "AppLog.h"
#include "AppOperations.h"
#include "AutorunParser.h"
#include "DriveInfo.h"
#include "QJMessageBoxDlg.h"
#include "RecoverPwdConfirmDlg.h"
#include "SystemUtils.h"
#include "TrustToken.h"
#include "ZoneRecovery.h"

#include "AccessHelperIds.h"
#include "DepositConfig.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Every operation runs its body inside these: an MFC exception or any other is logged as one
// line and the operation answers `failure`.
#define XWOP_TRY try {
// XWOP_CATCH_THEN runs `after` once the exception is logged.
#define XWOP_CATCH_THEN(after)                                                                     \
    }                                                                                              \
    catch (CException * e) {                                                                       \
        if (e)                                                                                     \
            e->Delete();                                                                           \
        APP_LOG_EXCEPTION("CException");                                                           \
        after;                                                                                     \
    }                                                                                              \
    catch (...) {                                                                                  \
        APP_LOG_EXCEPTION("Exception ...");                                                        \
        after;                                                                                     \
    }
// `failure` is evaluated in the handler, outside the try block, so it can name only variables
// declared before XWOP_TRY, such as `result` in SwitchZone.
#define XWOP_CATCH(failure) XWOP_CATCH_THEN(return failure)
// Control continues after the handler, which GetPasswordHint uses to show a box once its first
// block has failed.
#define XWOP_CATCH_VOID XWOP_CATCH_THEN((void)0)

namespace {

// SwitchZone and ConfigureZone answer this without a usable device; the other operations that
// return a status use kErrorOccured.
constexpr int kNoDevice = -1;
constexpr int kErrorOccured = int(ZYK_ERROR_OCCURED);
constexpr int kConfigureTries = 5;
constexpr DWORD kConfigureRetryPauseMs = 500;
constexpr DWORD kCloseWindowsPauseMs = 1000;
// Marks "no value": GetZoneBase answers it on failure, and GetZoneSizes turns it into 0.
constexpr ULONGLONG kAllOnes = ~0ull;
// Kept clear of both ends of the drive when a Privacy Zone size is chosen.
constexpr ULONGLONG kZoneMargin = 0x20000;
constexpr int kTokenLength = 64;

CXWOp* g_pInstance = nullptr;

void deleteInstance() {
    CXWOp* instance = g_pInstance;
    // Cleared before the delete, so the object cannot be fetched through this pointer while it is
    // being destroyed.
    g_pInstance = nullptr;
    delete instance;
}

// Wipes memory that held a password or a token; the compiler may not drop the stores.
void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

// A zeroed buffer for a password or a token, wiped however its scope is left.
template <size_t N> struct SecretBytes {
    BYTE bytes[N] = {};
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(bytes, N); }
};

// The drive letters of a device's mount points (entries of 4 bytes), read into a buffer of
// `capacity` bytes; false when the device does not answer.
bool mountLetters(const zyk::CZYK& device, unsigned int capacity, std::string& letters) {
    std::string mounts(capacity, '\0');
    unsigned int length = capacity;
    if (device.getMountPoints(&mounts[0], length) != ZYK_OK)
        return false;
    // The library reports the length through the same variable; the cap keeps the loop inside the
    // buffer whatever it says.
    if (length > capacity)
        length = capacity;
    // Takes the first byte of each entry, so a length of 8 yields the bytes at 0 and 4. An entry
    // that starts with a zero byte ends the list.
    for (unsigned int i = 0; i + 4 <= length && mounts[i] != 0; i += 4)
        letters += mounts[i];
    return true;
}

// The device's firmware version text; false when the device does not answer.
bool firmwareVersion(const zyk::CZYK& device, std::string& version) {
    char buffer[260];
    std::memset(buffer, 0, sizeof(buffer));
    unsigned int length = sizeof(buffer);
    if (device.getFirmwareVersion(buffer, length) != ZYK_OK)
        return false;
    buffer[sizeof(buffer) - 1] = 0;
    version = buffer;
    return true;
}

// The two configuration flags of the device's volume state; none when it does not answer.
int configFlags(const zyk::CZYK& device) {
    int flags = 0;
    if (device.getVolumeState(flags) != ZYK_OK)
        return 0;
    // Keeps the two lowest bits, so the result is 0 to 3 and 3 means that both flags are set.
    return flags & 3;
}

// Runs `use` on the autorun file's "Launcher PC" section of the drive `letter`; false
// without a letter.
template <typename Use> bool withLauncherSection(char letter, Use use) {
    if (letter == 0)
        return false;
    const char root[3] = {letter, ':', 0};
    CAutorunParser parser(root);
    parser.SetSection("Launcher PC");
    return use(parser);
}

} // namespace

CXWOp* CXWOp::Instance() {
    if (g_pInstance)
        return g_pInstance;
    // The nothrow form covers only this object's own memory; the constructor allocates two helpers
    // and can still throw. After a failure the pointer stays null, callers get null, and the next
    // call tries again.
    try {
        g_pInstance = new (std::nothrow) CXWOp();
    } catch (...) {
        APP_LOG_EXCEPTION("Exception ...");
        g_pInstance = nullptr;
    }
    // Registered only after a successful creation, so the exit handler has an object to delete.
    if (g_pInstance)
        std::atexit(deleteInstance);
    return g_pInstance;
}

CXWOp::CXWOp()
    : m_pTrustToken(new CTrustToken()), m_pAccountId(new CAccountID()), m_bHasCookie(false), m_cDriveLetter(0),
      m_nDeviceCount(0), m_hMainWnd(nullptr), m_pProgressWnd(nullptr), m_pLoginWnd(nullptr) {}

CXWOp::~CXWOp() {
    // Listening must stop before the members go, because the callbacks use the lock, the device
    // and the trust token.
    XWOP_TRY
    stopListening();
    XWOP_CATCH_VOID
}

zyk::CZYK CXWOp::GetDevice() const {
    // Returns a copy, so the lock is held only briefly and a slow drive call does not block the
    // listener's callbacks.
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_device;
}

bool CXWOp::UsableDevice(zyk::CZYK& device) const {
    device = GetDevice();
    if (device.getStatus() != ZYK_OK) {
        // Detaches the caller's copy only; m_device changes in the listener callbacks.
        device.detach();
        return false;
    }
    return true;
}

// The shared way to read one value: a missing device and a failed query both give `fallback`, so
// callers cannot tell them apart.
template <typename T, typename Query> T CXWOp::QueryDevice(T fallback, Query query) const {
    zyk::CZYK device;
    if (!UsableDevice(device))
        return fallback;
    T value{};
    if (query(device, value) != ZYK_OK)
        return fallback;
    return value;
}

zyk::CCookie CXWOp::Cookie() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // The flag is set only for a drive with an enabled zone feature; otherwise the cookie has no
    // device behind it.
    return m_bHasCookie ? zyk::CCookie(m_device) : zyk::CCookie();
}

void CXWOp::PostToMain(UINT message, WPARAM wParam) {
    HWND main;
    {
        // The handle is copied under the lock and the message is posted after its release.
        std::lock_guard<std::mutex> lock(m_stateLock);
        main = m_hMainWnd;
    }
    // Without a window a post would land in the poll thread's own queue.
    if (main)
        ::PostMessageA(main, message, wParam, 0);
}

void CXWOp::KeepWindow(CWnd*& kept, CWnd* window) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    kept = window;
}

// With `release` the window is read and forgotten in one locked step, so it gets a single notice.
// If NotifyLoginWindowA posts, a following NotifyLoginWindowB finds null and posts nothing until
// the next login or logout keeps a window.
void CXWOp::PostToWindow(CWnd*& kept, bool release, UINT message, WPARAM wParam) {
    CWnd* window;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        window = kept;
        if (release)
            kept = nullptr;
    }
    if (window)
        window->PostMessage(message, wParam, 0);
}

// --- listener part -----------------------------------------------------------------------

void CXWOp::deviceConnected(const zyk::CZYK& device) {
    XWOP_TRY
    uint16_t count;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // The new count is taken inside the lock, so only the drive that makes it 1 becomes
        // m_device.
        count = ++m_nDeviceCount;
        if (count == 1)
            m_device = device;
    }
    if (count > 1) {
        // A further drive: the main dialog counts these and refuses to go on.
        PostToMain(WM_XWOP_DEVICE_ARRIVED, WPARAM((BYTE)GetDriveLetter()));
        return;
    }
    zyk::CDeposit deposit(device);
    bool supported = false;
    if (deposit.isSupported25(supported) != ZYK_OK) {
        // No Privacy Zone feature: nothing to offer, nothing posted.
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_device.detach();
        return;
    }
    if (supported) {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_bHasCookie = true;
        }
        // GetDriveLetter and GetSerialNumber take m_stateLock themselves, and std::mutex is not
        // recursive, so both must be called outside the locked blocks.
        char letter = GetDriveLetter();
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_cDriveLetter = letter;
        }
        CString serial = GetSerialNumber();
        std::lock_guard<std::mutex> lock(m_stateLock);
        // The token object is also used by the trust methods, which take the same lock, so its
        // serial is changed under it.
        m_pTrustToken->SetSerialNumber(serial);
    }
    // Reached with the feature switched off as well. The letter is then 0, and the main dialog
    // still gets the arrival and can say that the zone is not enabled.
    char letter;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        letter = m_cDriveLetter;
    }
    PostToMain(WM_XWOP_DEVICE_ARRIVED, WPARAM((BYTE)letter));
    XWOP_CATCH_VOID
}

void CXWOp::deviceDisconnected(const zyk::CZYK&) {
    XWOP_TRY
    char letter = 0;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // A removal without a counted arrival must not wrap the count.
        if (m_nDeviceCount == 0)
            return;
        // While another drive is still counted the kept state stays and no removal is posted:
        // going from 2 to 1 ends here.
        if (--m_nDeviceCount != 0)
            return;
        m_device.detach();
        m_bHasCookie = false;
        // Saved before it is cleared, because the main dialog compares the posted letter with the
        // root it kept.
        letter = m_cDriveLetter;
        m_cDriveLetter = 0;
        // The next drive's trust file is named after its own serial.
        m_strSerial.Empty();
    }
    PostToMain(WM_XWOP_DEVICE_REMOVED, WPARAM((BYTE)letter));
    XWOP_CATCH_VOID
}

bool CXWOp::IsPlainUsbDrive() {
    XWOP_TRY
    zyk::CZYK device = GetDevice();
    char vendor[260] = {};
    char product[260] = {};
    unsigned int vendorLength = sizeof(vendor);
    unsigned int productLength = sizeof(product);
    if (device.getVendorName(vendor, vendorLength) != ZYK_OK ||
        device.getProductName(product, productLength) != ZYK_OK)
        return false;
    vendor[sizeof(vendor) - 1] = 0;
    product[sizeof(product) - 1] = 0;
    const std::string plain = "Tamberly USB Drive";
    // Each name must occur inside the fixed text, not the other way round. A vendor name that is
    // one word of it matches, a longer or differently cased one does not, and an empty name counts
    // as contained.
    return plain.find(vendor) != std::string::npos && plain.find(product) != std::string::npos;
    XWOP_CATCH(false)
}

void CXWOp::NotifyLoginWindowA() {
    XWOP_TRY
    PostToWindow(m_pLoginWnd, true, WM_XWOP_LOGIN_NOTICE_A, 0);
    XWOP_CATCH_VOID
}

void CXWOp::NotifyLoginWindowB() {
    XWOP_TRY
    PostToWindow(m_pLoginWnd, true, WM_XWOP_LOGIN_NOTICE_B, 0);
    XWOP_CATCH_VOID
}

// --- completion and progress ---------------------------------------------------------------

void CXWOp::onDone() {
    XWOP_TRY
    PostToWindow(m_pProgressWnd, false, WM_XWOP_CONFIG_DONE, 0);
    XWOP_CATCH_VOID
}

void CXWOp::onError(ZYKStatus code, const char*) {
    // Releases the window along with the error, so later progress or completion calls post nothing
    // until ConfigureZone keeps a window again.
    XWOP_TRY
    PostToWindow(m_pProgressWnd, true, WM_XWOP_CONFIG_ERROR, WPARAM(code));
    XWOP_CATCH_VOID
}

void CXWOp::progress(int percent) {
    XWOP_TRY
    PostToWindow(m_pProgressWnd, false, WM_XWOP_PROGRESS, WPARAM(WORD(percent)));
    XWOP_CATCH_VOID
}

// --- listening -------------------------------------------------------------------------------

bool CXWOp::StartListening(HWND mainWindow) {
    XWOP_TRY
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_hMainWnd = mainWindow;
    }
    // The window is stored first, because PostToMain drops messages while there is none and a
    // drive may be reported as soon as listening starts.
    startListening();
    return true;
    XWOP_CATCH(false)
}

bool CXWOp::StopListening() {
    XWOP_TRY
    stopListening();
    return true;
    XWOP_CATCH(false)
}

// --- Privacy Zone ----------------------------------------------------------------------------

bool CXWOp::IsZoneEnabled() {
    XWOP_TRY
    zyk::CDeposit deposit(GetDevice());
    bool supported = false;
    if (deposit.isSupported25(supported) != ZYK_OK)
        return false;
    // A drive can answer the query and still have the feature off, so the flag counts, not only
    // the status.
    return supported;
    XWOP_CATCH(false)
}

bool CXWOp::IsNewerZoneSupported() {
    XWOP_TRY
    return QueryDevice(false, [](zyk::CZYK& device, bool& supported) {
        return zyk::CDeposit(device).isSupported30(supported);
    });
    XWOP_CATCH(false)
}

// Common path of Login and Logout, which differ in `change` and in the zone state expected
// afterwards. If the drive answers 0 to a login but IsLoggedIn is still false, the result becomes
// kErrorOccured.
template <typename Switch> int CXWOp::SwitchZone(CWnd* window, bool loggedInAfter, Switch change) {
    int result = kNoDevice;
    XWOP_TRY
    KeepWindow(m_pLoginWnd, window);
    CloseDeviceWindows();
    zyk::CZYK device;
    if (UsableDevice(device)) {
        zyk::CDeposit deposit(device);
        result = int(change(deposit));
        // The drive said yes but its Privacy Zone did not follow: not a success.
        if (result == 0 && IsLoggedIn() != loggedInAfter)
            result = kErrorOccured;
    }
    // After a failure no notice may reach the dialog. After a success the window stays kept until
    // a login notice releases it.
    if (result != 0)
        KeepWindow(m_pLoginWnd, nullptr);
    return result;
    XWOP_CATCH(result)
}

int CXWOp::Login(const char* password, CWnd* loginWindow) {
    return SwitchZone(loginWindow, true,
                      [password](zyk::CDeposit& deposit) { return deposit.enterSafePartition(password, true); });
}

int CXWOp::Logout(CWnd* logoutWindow) {
    return SwitchZone(logoutWindow, false, [](zyk::CDeposit& deposit) { return deposit.exitSafePartition(true); });
}

bool CXWOp::IsLoggedIn() {
    XWOP_TRY
    return QueryDevice(false, [](zyk::CZYK& device, bool& loggedIn) {
        return zyk::CDeposit(device).isLoggedIn(loggedIn);
    });
    XWOP_CATCH(false)
}

bool CXWOp::HasDeviceAccess() {
    XWOP_TRY
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof(version));
    // The size of the structure: five 4-byte numbers and 128 characters, 20 + 128 = 148.
    // GetVersionExA fails if it is not filled in.
    version.dwOSVersionInfoSize = 148;
    const bool known = ::GetVersionExA(&version) != FALSE;
    // Version 6.0 is Windows Vista, which gets the answer true without a test.
    if (known && version.dwMajorVersion == 6 && version.dwMinorVersion == 0)
        return true;
    // An unreadable version is tested like the NT family rather than taken as access.
    if (!known || version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        // Opening the volume for reading and writing needs administrator rights, so it serves as
        // the test; the handle is closed unused. If it fails, the COM helper can still provide
        // access.
        HANDLE h = ::CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return true;
        }
        return IsAccessHelperAvailable();
    }
    return true;
    XWOP_CATCH(false)
}

bool CXWOp::IsAccessHelperAvailable() {
    XWOP_TRY
    const HRESULT init = ::CoInitialize(nullptr);
    IUnknown* helper = nullptr;
    const HRESULT hr = ::CoCreateInstance(zyk::CLSID_ZYKAccessHelper, nullptr,
                                          CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                          zyk::IID_IZYKAccessHelper, reinterpret_cast<void**>(&helper));
    if (helper)
        helper->Release();
    // S_FALSE means COM was already initialised on this thread, and it has to be balanced like
    // S_OK; a failed call must not be. The helper is released before this point, while COM is
    // still up.
    if (init == S_OK || init == S_FALSE)
        ::CoUninitialize();
    return hr == S_OK && helper != nullptr;
    XWOP_CATCH(false)
}

CString CXWOp::GetPasswordHint() {
    CString hint;
    XWOP_TRY
    zyk::CZYK device;
    if (!UsableDevice(device))
        return hint;
    char buffer[261];
    std::memset(buffer, 0, sizeof(buffer));
    if (zyk::CDeposit(device).getHint(buffer) != ZYK_OK)
        return hint;
    buffer[sizeof(buffer) - 1] = 0;
    hint = buffer;
    return hint;
    // A device that is missing or does not answer has returned an empty hint silently above. Only
    // an exception gets here, and the box then tells the user.
    XWOP_CATCH_VOID
    XWOP_TRY
    CQJMessageBoxDlg box(nullptr);
    box.SetMessageText("Unknown error,you need to upgrade your application", "Error", 0, 190);
    box.DoModal();
    XWOP_CATCH_VOID
    return hint;
}

bool CXWOp::GetZoneSizes(uint64_t& publicSize, uint64_t& zoneSize, uint64_t& thirdSize) {
    XWOP_TRY
    zyk::CZYK device;
    // Callers zero the outputs first; without a device they stay as they were.
    if (!UsableDevice(device))
        return false;
    uint64_t publicBytes = 0, zoneBytes = 0;
    if (zyk::CDeposit(device).getZoneSizes(publicBytes, zoneBytes) != ZYK_OK)
        return false;
    // All bits set is not a real size; passing it on would make a caller's sums wrap.
    publicSize = publicBytes == kAllOnes ? 0 : publicBytes;
    zoneSize = zoneBytes == kAllOnes ? 0 : zoneBytes;
    thirdSize = 0;
    return true;
    XWOP_CATCH(false)
}

uint64_t CXWOp::GetCapacity() {
    XWOP_TRY
    return QueryDevice<uint64_t>(0, [](zyk::CZYK& device, uint64_t& bytes) { return device.getDeviceSize(bytes); });
    XWOP_CATCH(0)
}

bool CXWOp::IsPrivacyZoneCreated() {
    XWOP_TRY
    zyk::CZYK device;
    if (!UsableDevice(device))
        return false;
    bool present = false;
    if (zyk::CDeposit(device).hasPrivacyZone(present) != ZYK_OK)
        return false;
    if (present)
        return true;

    // The drive reports none: it may still hold a zone whose configuration was lost.
    CZoneRecovery recovery(&device);
    SecretBytes<16> password;
    DWORD start = 0;
    if (!recovery.FindZoneStart(start))
        return false;
    CRecoverPwdConfirmDlg confirm(nullptr);
    // Cancel ends the program through the quit message. The answer true keeps the caller from
    // offering first use on a drive that still holds a zone.
    if (confirm.DoModal() != IDOK) {
        ::PostQuitMessage(5);
        return true;
    }
    const int length = confirm.m_strPassword.GetLength();
    // At most 16 characters are copied and the rest stays zero: "abc" gives three characters and
    // 13 zero bytes.
    std::memcpy(password.bytes, (LPCTSTR)confirm.m_strPassword, size_t(length < 16 ? length : 16));
    confirm.m_strPassword.Empty();
    return recovery.RecoverZone(password.bytes, start);
    XWOP_CATCH(false)
}

int CXWOp::FormatDevice(CWnd* progressWindow, BOOL lock) {
    // Size 0 makes the whole drive public, so the empty password and hint protect nothing.
    XWOP_TRY
    return ConfigureZone("", "", 0, progressWindow, lock);
    XWOP_CATCH(kNoDevice)
}

int CXWOp::ConfigureZone(const char* password, const char* hint, DWORD size, CWnd* progressWindow, BOOL lock) {
    int result = kNoDevice;
    XWOP_TRY
    KeepWindow(m_pProgressWnd, progressWindow);
    CloseDeviceWindows();
    zyk::CZYK device;
    if (!UsableDevice(device))
        return result;

    zyk::CRemovableDepositConfig config;
    config.setHint(hint ? hint : "");
    config.setPassword(password ? password : "");
    if (size == 0) {
        // No Privacy Zone: the whole drive becomes the public zone.
        config.setSize(0);
    } else {
        const uint64_t base = GetZoneBase();
        const uint64_t capacity = GetCapacity();
        // The size is clamped between two rounded limits. If rounding changes nothing, a base of
        // 0x100000 and a capacity of 0x10000000 give 0x120000 and 0xFEE0000: a wish of 0x50000
        // becomes 0x120000, and 0xFFFFFFF becomes 0xFEE0000. An upper limit beyond 32 bits cannot
        // be exceeded by a DWORD, so the size is then taken as it is.
        const uint64_t lower = RoundZoneSize(base + kZoneMargin);
        const uint64_t upper = RoundZoneSize(capacity - base - kZoneMargin);
        if (lower > 0xFFFFFFFFull || size < lower)
            config.setSize(DWORD(lower));
        else if (upper > 0xFFFFFFFFull || size <= upper)
            config.setSize(size);
        else
            config.setSize(DWORD(upper));
    }
    config.setSecureLabel("REMOVABLE");
    config.setPublicLabel("REMOVABLE");

    zyk::CDeposit deposit(device);
    for (int attempt = 0; attempt < kConfigureTries; ++attempt) {
        // `this` receives the progress and completion calls. Only a `lock` of exactly 1 counts as
        // true; another non-zero BOOL is passed on as false.
        result = int(deposit.configure(config, this, lock == 1));
        // 202: the volumes could not be locked yet; give their users a moment.
        if (result != int(ZYK_LOCK_FAILURE))
            break;
        ::Sleep(kConfigureRetryPauseMs);
    }
    return result;
    XWOP_CATCH(result)
}

int CXWOp::ChangePassword(const char* oldPassword, const char* newPassword, const char* hint) {
    XWOP_TRY
    zyk::CZYK device;
    if (!UsableDevice(device))
        return kErrorOccured;
    return int(zyk::CDeposit(device).changePassword(oldPassword, newPassword, hint));
    XWOP_CATCH(kErrorOccured)
}

bool CXWOp::CloseDeviceWindows() {
    XWOP_TRY
    std::string letters;
    if (!mountLetters(GetDevice(), 260, letters))
        return false;
    // Callers ignore the answer, so a drive that reports no mount points does not stop a login or
    // a format. On success the pause below blocks the calling thread for one second, which Login,
    // Logout, ConfigureZone and TrustedLogin all inherit.
    for (char letter : letters)
        CSystemUtils::CloseDriveWindows(letter);
    ::Sleep(kCloseWindowsPauseMs);
    return true;
    XWOP_CATCH(false)
}

CString CXWOp::GetFirmwareVersion() {
    XWOP_TRY
    std::string version;
    if (!firmwareVersion(GetDevice(), version))
        return CString();
    // Keeps four characters, so "5.12.01" is shown as "5.12".
    return CString(version.substr(0, 4).c_str());
    XWOP_CATCH(CString())
}

uint64_t CXWOp::GetZoneBase() {
    XWOP_TRY
    return QueryDevice<uint64_t>(kAllOnes, [](zyk::CZYK& device, uint64_t& bytes) {
        return zyk::CDeposit(device).getMinSecureSize(bytes);
    });
    XWOP_CATCH(kAllOnes)
}

uint64_t CXWOp::RoundZoneSize(uint64_t size) {
    XWOP_TRY
    uint64_t rounded = 0;
    // If the drive cannot round, the size comes back unchanged and ConfigureZone works with the
    // raw limit.
    if (zyk::CDeposit(GetDevice()).roundSecureSize(size, rounded) != ZYK_OK)
        return size;
    return rounded;
    XWOP_CATCH(size)
}

int CXWOp::GetRemainingAttempts() {
    XWOP_TRY
    uint32_t maximum = 0, used = 0;
    const ZYKStatus status = zyk::CDeposit(GetDevice()).getPasswordAttempts(maximum, used);
    // A drive without an attempt counter gets its own answer, -2, distinct from -1 for a failed
    // query or a limit of 0. Neither may be taken for 0, which leads to a reformat.
    if (status == ZYK_NOT_SUPPORTED)
        return -2;
    if (status != ZYK_OK || maximum == 0)
        return -1;
    // More failures than the limit is a locked zone, not a negative count.
    if (used >= maximum)
        return 0;
    // With a limit of 6 and 4 failures, 2 attempts remain; 7 failures have already returned 0
    // above.
    return int(maximum - used);
    XWOP_CATCH(-1)
}

char CXWOp::GetDriveLetter() {
    XWOP_TRY
    std::string letters;
    if (!mountLetters(GetDevice(), 128, letters))
        return 0;
    // A device can have several mount points, so the first one that Windows reports as removable
    // is used.
    for (char letter : letters)
        if (CDriveInfo(letter).GetDriveType() == DRIVE_REMOVABLE)
            return letter;
    return 0;
    XWOP_CATCH(0)
}

CString CXWOp::GetSerialNumber() {
    XWOP_TRY
    zyk::CZYK device;
    if (!UsableDevice(device))
        return CString();
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // The serial is read once per drive and cached; deviceDisconnected empties it. The lock is
        // released before the drive is asked and taken again only to store the answer.
        if (!m_strSerial.IsEmpty())
            return m_strSerial;
    }
    char buffer[19];
    std::memset(buffer, 0, sizeof(buffer));
    unsigned int length = sizeof(buffer);
    if (device.getSerialNumber(buffer, length) != ZYK_OK)
        return CString();
    buffer[sizeof(buffer) - 1] = 0;
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_strSerial = buffer;
    return m_strSerial;
    XWOP_CATCH(CString())
}

// --- trust -----------------------------------------------------------------------------------

int CXWOp::TrustedLogin() {
    // Unlike Login, this keeps no window and does not check IsLoggedIn afterwards; the result is
    // the drive's own status code.
    XWOP_TRY
    zyk::CZYK device;
    if (!UsableDevice(device))
        return kErrorOccured;
    SecretBytes<kTokenLength> token;
    CloseDeviceWindows();
    bool read;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Read under the lock because an arriving drive changes the token's serial there. The
        // login itself runs after the lock is released.
        read = m_pTrustToken->Read(token.bytes) != FALSE;
    }
    return read ? LoginWithToken(m_pAccountId->GetID(), token.bytes) : kErrorOccured;
    XWOP_CATCH(kErrorOccured)
}

bool CXWOp::IsTrusted() {
    XWOP_TRY
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Tells only that a token is stored on this computer; whether the drive accepts it shows at
    // TrustedLogin.
    return m_pTrustToken->Exists() != FALSE;
    XWOP_CATCH(false)
}

bool CXWOp::CreateTrust(const char* password) {
    XWOP_TRY
    SecretBytes<kTokenLength> token;
    // The drive issues the token for this account in return for the password. Nothing is stored if
    // it refuses, so a wrong password leaves an existing token as it was.
    if (!RequestToken(password, m_pAccountId->GetID(), token.bytes))
        return false;
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_pTrustToken->Write(token.bytes) != FALSE;
    XWOP_CATCH(false)
}

bool CXWOp::RemoveTrust() {
    XWOP_TRY
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_pTrustToken->Delete() != FALSE;
    XWOP_CATCH(false)
}

int CXWOp::LoginWithToken(const unsigned char* accountId, const unsigned char* token) {
    XWOP_TRY
    zyk::CZYK device;
    if (!accountId || !token || !UsableDevice(device))
        return kErrorOccured;
    return int(zyk::CTwin(device).registerTwin(accountId, token));
    XWOP_CATCH(kErrorOccured)
}

bool CXWOp::RequestToken(const char* password, const unsigned char* accountId, unsigned char* token) {
    XWOP_TRY
    zyk::CZYK device;
    if (!password || !accountId || !token || !UsableDevice(device))
        return false;
    return zyk::CTwin(device).getTwinData(password, accountId, token) == ZYK_OK;
    XWOP_CATCH(false)
}

// --- drive state -----------------------------------------------------------------------------

bool CXWOp::IsFirmwareAtLeast43() {
    XWOP_TRY
    std::string version;
    // A drive that does not report its version is treated as a new one, and so is an exception.
    if (!firmwareVersion(GetDevice(), version))
        return true;
    // Only three characters are compared: "4.3.1" reads as 4.3 and passes, "4.25" reads as 4.2 and
    // does not.
    return std::strtod(version.substr(0, 3).c_str(), nullptr) >= 4.3;
    XWOP_CATCH(true)
}

bool CXWOp::HasAnyConfigFlag() {
    XWOP_TRY
    return configFlags(GetDevice()) != 0;
    XWOP_CATCH(false)
}

bool CXWOp::HasBothConfigFlags() {
    XWOP_TRY
    return configFlags(GetDevice()) == 3;
    XWOP_CATCH(false)
}

bool CXWOp::PulseIsOne() {
    XWOP_TRY
    return GetDevice().pulse();
    XWOP_CATCH(false)
}

// --- drive-stored settings -------------------------------------------------------------------

bool CXWOp::SetDeviceInt(const char* name, DWORD value) {
    XWOP_TRY
    zyk::CZYK device;
    // The device check comes first because Cookie does not test the status itself.
    if (!name || !UsableDevice(device))
        return false;
    return Cookie().setInt(XWOP_COOKIE_SECTION, name, value) == ZYK_OK;
    XWOP_CATCH(false)
}

bool CXWOp::GetDeviceInt(const char* name, DWORD& value) {
    XWOP_TRY
    zyk::CZYK device;
    if (!name || !UsableDevice(device))
        return false;
    uint32_t stored = 0;
    // `value` is written only after a successful read, so a caller's default survives a failure.
    if (Cookie().getInt(XWOP_COOKIE_SECTION, name, stored) != ZYK_OK)
        return false;
    value = stored;
    return true;
    XWOP_CATCH(false)
}

bool CXWOp::SetLoginConfirmation(DWORD value) {
    return SetDeviceInt("LoginConfirmation", value);
}

DWORD CXWOp::GetLoginConfirmation() {
    DWORD value = 0;
    // A setting that is missing or cannot be read looks the same as a stored 0.
    return GetDeviceInt("LoginConfirmation", value) ? value : 0;
}

bool CXWOp::SetLogoutConfirmation(DWORD value) {
    return SetDeviceInt("LogoutConfirmation", value);
}

DWORD CXWOp::GetLogoutConfirmation() {
    DWORD value = 0;
    return GetDeviceInt("LogoutConfirmation", value) ? value : 0;
}

bool CXWOp::SetLanguage(WORD languageId) {
    return SetDeviceInt("Lang", DWORD(languageId));
}

WORD CXWOp::GetLanguage() {
    DWORD value = 0;
    // 0 stands for no stored language, which makes SelectUILanguage fall back to the user's
    // default.
    return GetDeviceInt("Lang", value) ? WORD(value & 0xFFFF) : 0;
}

// --- autorun entry ---------------------------------------------------------------------------

bool CXWOp::SetLauncherPc(BOOL enable) {
    XWOP_TRY
    return withLauncherSection(GetDriveLetter(), [enable](CAutorunParser& parser) {
        // Switching off writes an empty entry, which IsLauncherPcSet reads as off.
        const CString program = enable ? CAppOperations::GetAppFileName() : CString();
        return parser.WriteKey(CAutorunParser::KEY_OPEN, program) != FALSE;
    });
    XWOP_CATCH(false)
}

bool CXWOp::IsLauncherPcSet() {
    XWOP_TRY
    return withLauncherSection(GetDriveLetter(), [](CAutorunParser& parser) {
        const CString entry = parser.ReadKey(CAutorunParser::KEY_OPEN);
        // An empty entry means automatic start is off, whatever the program's name.
        if (entry.IsEmpty())
            return false;
        // Letter case is ignored, as in Windows file names; an entry that names another program
        // counts as not set.
        return entry.CompareNoCase(CAppOperations::GetAppFileName()) == 0;
    });
    XWOP_CATCH(false)
}

// --- write protection and reattach -----------------------------------------------------------

bool CXWOp::GetWriteProtection() {
    XWOP_TRY
    return QueryDevice(false, [](zyk::CZYK& device, bool& enabled) { return device.getWriteProtection(enabled); });
    XWOP_CATCH(false)
}

bool CXWOp::DisableWriteProtection() {
    XWOP_TRY
    return GetDevice().configureWriteProtection(false, true) == ZYK_OK;
    XWOP_CATCH(false)
}

int CXWOp::Reattach() {
    XWOP_TRY
    zyk::CZYK device;
    if (!UsableDevice(device))
        return kErrorOccured;
    // The library's status code is passed on; a missing device or an exception gives kErrorOccured
    // instead.
    return int(zyk::CTwin(device).reopenDevice());
    XWOP_CATCH(kErrorOccured)
}
