// The user-interface instance's door to the device toolkit: one process-wide object that
// listens for drives of the family, keeps the first one that arrives, tells the main window of
// arrival (WM_USER+21) and removal (WM_USER+22) by posted messages, and offers every device
// operation the dialogs need as a plain synchronous call. Each operation builds the facade it
// needs from the kept device at the moment of the call, catches every exception, logs it and
// answers its failure value.
#pragma once

#include "mfc/afxwin.h"

#include "ZYKSDKPublic.h"

#include <cstdint>
#include <memory>
#include <mutex>

class CTrustToken;
class CAccountID;

// Messages the object posts.
#define WM_XWOP_DEVICE_ARRIVED (WM_USER + 21)
#define WM_XWOP_DEVICE_REMOVED (WM_USER + 22)
#define WM_XWOP_LOGIN_NOTICE_A (WM_USER + 26)
#define WM_XWOP_LOGIN_NOTICE_B (WM_USER + 27)
#define WM_XWOP_PROGRESS (WM_USER + 216)
#define WM_XWOP_CONFIG_DONE (WM_USER + 217)
#define WM_XWOP_CONFIG_ERROR (WM_USER + 218)

// Section of the drive's cookie store that holds the program's per-drive settings.
#define XWOP_COOKIE_SECTION "Quillmark+"

class CXWOp : public zyk::CDeviceListener, public zyk::CStatusCallback, public zyk::CProgressCallback {
public:
    // The object, created on the first call (its deletion is registered for process exit);
    // null when it cannot be created.
    static CXWOp* Instance();

    // Stops listening.
    ~CXWOp() override;
    CXWOp(const CXWOp&) = delete;
    CXWOp& operator=(const CXWOp&) = delete;

    // Listener part (device-poll thread).
    void deviceConnected(const zyk::CZYK& device) override;
    void deviceDisconnected(const zyk::CZYK& device) override;
    // True when both the vendor and the product name of the kept device occur in
    // "Tamberly USB Drive".
    virtual bool IsPlainUsbDrive();
    // Post WM_USER+26 / WM_USER+27 to the login window when one is kept, then forget it.
    virtual void NotifyLoginWindowA();
    virtual void NotifyLoginWindowB();

    // Completion part: WM_USER+217 / WM_USER+218 to the progress window.
    void onDone() override;
    void onError(ZYKStatus code, const char* message) override;
    // Progress part: WM_USER+216 with the low 16 bits of the percent to the progress window.
    void progress(int percent) override;

    // The main window is kept before the listener is registered, so no arrival is posted to
    // a missing window. Both answer true.
    bool StartListening(HWND mainWindow);
    bool StopListening();

    bool IsZoneEnabled();
    bool IsNewerZoneSupported();
    // 0, a status code, 104 (the drive's state did not follow), or -1 without a device.
    int Login(const char* password, CWnd* loginWindow);
    int Logout(CWnd* logoutWindow);
    bool IsLoggedIn();
    bool HasDeviceAccess();
    bool IsAccessHelperAvailable();
    CString GetPasswordHint();
    // Without a device answers true and leaves the outputs alone (callers zero them first).
    bool GetZoneSizes(uint64_t& publicSize, uint64_t& zoneSize, uint64_t& thirdSize);
    uint64_t GetCapacity();
    // A lost zone found behind the public partition is offered for recovery.
    bool IsPrivacyZoneCreated();
    // Both answer the last configure status; -1 without a device.
    int FormatDevice(CWnd* progressWindow, BOOL lock);
    int ConfigureZone(const char* password, const char* hint, DWORD size, CWnd* progressWindow, BOOL lock);
    int ChangePassword(const char* oldPassword, const char* newPassword, const char* hint);
    bool CloseDeviceWindows();
    CString GetFirmwareVersion();
    // All ones without a device or on failure.
    uint64_t GetZoneBase();
    // The argument unchanged on failure.
    uint64_t RoundZoneSize(uint64_t size);
    // Maximum minus used; -1 when the maximum is 0 or on failure, -2 when unsupported.
    int GetRemainingAttempts();
    // The first removable letter among the kept device's mount points; 0 when none.
    char GetDriveLetter();
    CString GetSerialNumber();

    // Trust: 0 or the twin status; 104 without a device or a readable trust file.
    int TrustedLogin();
    bool IsTrusted();
    bool CreateTrust(const char* password);
    bool RemoveTrust();
    // accountId: 14 bytes; token: 64 bytes.
    int LoginWithToken(const unsigned char* accountId, const unsigned char* token);
    bool RequestToken(const char* password, const unsigned char* accountId, unsigned char* token);

    bool IsFirmwareAtLeast43();
    bool HasAnyConfigFlag();
    bool HasBothConfigFlags();
    bool PulseIsOne();

    // Drive-stored settings (cookie store, section "Quillmark+").
    bool SetDeviceInt(const char* name, DWORD value);
    bool GetDeviceInt(const char* name, DWORD& value);
    bool SetLoginConfirmation(DWORD value);
    DWORD GetLoginConfirmation();
    bool SetLogoutConfirmation(DWORD value);
    DWORD GetLogoutConfirmation();
    bool SetLanguage(WORD languageId);
    WORD GetLanguage();

    // The drive's autorun entry ("Autorun.inf", section "Launcher PC", key "open").
    bool SetLauncherPc(BOOL enable);
    bool IsLauncherPcSet();

    bool GetWriteProtection();
    bool DisableWriteProtection();
    // Twin reopen of the device; 104 without a device.
    int Reattach();

    // A copy of the kept device (detached when none).
    zyk::CZYK GetDevice() const;

protected:
    // Instance() makes the program's object; tests make their own.
    CXWOp();

private:
    // The kept device when it answers status 0; false (and a detached copy) otherwise.
    bool UsableDevice(zyk::CZYK& device) const;
    // One value read from a usable kept device by `query(device, value)`; `fallback` without
    // one or when the query does not answer status 0.
    template <typename T, typename Query> T QueryDevice(T fallback, Query query) const;
    // Login and logout: keeps `window` for the drive's notices, closes the drive's windows and
    // runs `change` on the zone facade; a yes after which the logged-in state is not
    // `loggedInAfter` answers 104. The window is forgotten unless the answer is 0.
    template <typename Switch> int SwitchZone(CWnd* window, bool loggedInAfter, Switch change);
    // Keeps `window` (null: none) as the login or the progress window.
    void KeepWindow(CWnd*& kept, CWnd* window);
    // Posts to the kept window (login or progress) when there is one; `release` forgets it.
    void PostToWindow(CWnd*& kept, bool release, UINT message, WPARAM wParam);
    // The cookie facade of the kept device, built afresh; featureless when it had none at
    // arrival.
    zyk::CCookie Cookie() const;
    void PostToMain(UINT message, WPARAM wParam);

    std::unique_ptr<CTrustToken> m_pTrustToken;
    std::unique_ptr<CAccountID> m_pAccountId;
    // Guards the kept state the device-poll thread writes (device, cookie flag, letter, count,
    // serial, windows, the trust file's serial); never held across a toolkit call.
    mutable std::mutex m_stateLock;
    zyk::CZYK m_device;
    bool m_bHasCookie;
    char m_cDriveLetter;
    uint16_t m_nDeviceCount;
    CString m_strSerial;
    HWND m_hMainWnd;
    CWnd* m_pProgressWnd;
    CWnd* m_pLoginWnd;
};
